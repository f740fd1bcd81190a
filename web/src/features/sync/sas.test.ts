// @vitest-environment node
import { hkdfSync } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { SAS_LABEL } from './constants';
import { deriveSas } from './sas';

// The string as the other device computes it, from node's own HKDF: the 8 bytes as a big-endian number.
function expected(psk: Buffer, a: string, b: string) {
  const salt = Buffer.from([a, b].sort().join(''), 'utf8');
  const out = Buffer.from(hkdfSync('sha256', psk, salt, Buffer.from(SAS_LABEL, 'ascii'), 8));
  const n = out.readBigUInt64BE(0);
  const twelve = (n % 1_000_000_000_000n).toString().padStart(12, '0');
  const bits = [...out].map((byte) => byte.toString(2).padStart(8, '0')).join('');
  const emoji = Array.from({ length: 7 }, (_, i) => parseInt(bits.slice(i * 6, i * 6 + 6), 2));
  return { digits: `${twelve.slice(0, 4)} ${twelve.slice(4, 8)} ${twelve.slice(8)}`, emoji };
}

const keyA = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';
const keyB = 'ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=';
const pskOf = (seed: number) => Buffer.alloc(32, seed);

describe('deriveSas', () => {
  it('is a 19-byte label', () => expect(new TextEncoder().encode(SAS_LABEL)).toHaveLength(19));

  it.each([0, 1, 7, 42, 255])('matches an independent HKDF for pre-shared key %i, on both sides', async (seed) => {
    const psk = pskOf(seed);
    const own = await deriveSas(psk.toString('base64'), keyA, keyB);
    const theirs = await deriveSas(psk.toString('base64'), keyB, keyA);
    expect(own).toEqual(expected(psk, keyA, keyB));
    expect(theirs).toEqual(own);
    expect(own.digits).toMatch(/^\d{4} \d{4} \d{4}$/);
    expect(own.emoji.every((n) => Number.isInteger(n) && n >= 0 && n < 64)).toBe(true);
  });

  it('keeps leading zeros', async () => {
    // The first key whose number starts with a zero digit, found with the independent computation.
    let seed = 0;
    while (!expected(pskOf(seed), keyA, keyB).digits.startsWith('0')) seed++;
    const psk = pskOf(seed);
    const sas = await deriveSas(psk.toString('base64'), keyA, keyB);
    expect(sas.digits).toBe(expected(psk, keyA, keyB).digits);
    expect(sas.digits.startsWith('0')).toBe(true);
    expect(sas.digits).toHaveLength(14);
  });

  it('changes with one bit of the pre-shared key or another device key', async () => {
    const psk = pskOf(9);
    const flipped = Buffer.from(psk);
    flipped[31]! ^= 1;
    const base = await deriveSas(psk.toString('base64'), keyA, keyB);
    const otherPsk = await deriveSas(flipped.toString('base64'), keyA, keyB);
    const otherKey = await deriveSas(psk.toString('base64'), keyA, keyA);
    expect(otherPsk.digits).not.toBe(base.digits);
    expect(otherPsk.emoji).not.toEqual(base.emoji);
    expect(otherKey.digits).not.toBe(base.digits);
  });
});
