/// <reference types="node" />
import { describe, expect, it } from 'vitest';
import vectors from '../../../../fixtures/vectors/base64.json';
import { decodeBase64, encodeBase64 } from './base64';

const fromHex = (hex: string) => Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16));
const toHex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

describe('base64 over the shared vectors', () => {
  it.each(vectors.canonical.map((v) => [v.b64.slice(0, 24), v] as const))('round-trips %s', (_label, v) => {
    expect(encodeBase64(fromHex(v.hex))).toBe(v.b64);
    expect(toHex(decodeBase64(v.b64))).toBe(v.hex);
  });

  it.each(vectors.rejected.map((v) => [v.name, v.text, v.error] as const))(
    'refuses %s with the native text',
    (_name, text, error) => {
      expect(() => decodeBase64(text)).toThrow(new Error(error));
    },
  );
});

describe('base64 of many MiB', () => {
  // Sizes around a 3-byte boundary and well past what a spread into String.fromCharCode survives.
  it.each([3 * 4096, 3 * 4096 + 1, 3 * 4096 + 2, 8 * 1024 * 1024 + 1])(
    'matches Node for %i bytes',
    (size) => {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 65536) globalThis.crypto.getRandomValues(bytes.subarray(i, i + 65536));
      const text = encodeBase64(bytes);
      // Compared as booleans: a failing diff of megabytes would take longer than the test.
      expect(text === Buffer.from(bytes).toString('base64')).toBe(true);
      expect(Buffer.from(decodeBase64(text)).equals(Buffer.from(bytes))).toBe(true);
    },
    30_000,
  );
});
