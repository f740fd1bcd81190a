/// <reference types="node" />
import { it } from 'vitest';
import { decodeBase64, encodeBase64 } from './base64';
it('t', () => {
  const size = 8 * 1024 * 1024 + 1;
  const bytes = new Uint8Array(size);
  let t = performance.now();
  for (let i = 0; i < size; i += 65536) globalThis.crypto.getRandomValues(bytes.subarray(i, i + 65536));
  console.log('random', performance.now() - t); t = performance.now();
  const text = encodeBase64(bytes);
  console.log('encode', performance.now() - t); t = performance.now();
  const ref = Buffer.from(bytes).toString('base64');
  console.log('ref', performance.now() - t); t = performance.now();
  console.log(text === ref);
  console.log('cmp', performance.now() - t); t = performance.now();
  const back = decodeBase64(text);
  console.log('decode', performance.now() - t); t = performance.now();
  console.log(Buffer.from(back).equals(Buffer.from(bytes)));
  console.log('eq', performance.now() - t); t = performance.now();
});
