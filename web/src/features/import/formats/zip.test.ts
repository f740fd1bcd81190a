// @vitest-environment node
import { beforeAll, describe, expect, it } from 'vitest';
import { z } from 'zod';
import { loadCatalog } from '../../../i18n/catalogs';
import { makeZip } from './testing/zip-writer';
import { readZipJson, ZIP_LIMIT_BYTES } from './zip';

beforeAll(() => loadCatalog('en'));

const read = (bytes: Uint8Array) =>
  readZipJson(
    bytes,
    (names) => names.find((n) => n.endsWith('data.json')),
    z.object({ ok: z.boolean() }),
    'corrupt',
    'format',
  );

/** `total` zero bytes in chunks of 1 MiB (the last one shorter). */
function* zeros(total: number) {
  const chunk = new Uint8Array(1_048_576);
  for (let left = total; left > 0; left -= chunk.length) yield left >= chunk.length ? chunk : chunk.subarray(0, left);
}

const LIMIT_MESSAGE = 'This archive decompresses to more than 200 MB and looks unsafe to process.';

describe('zip members', () => {
  it('reads a stored or deflated member', async () => {
    expect(await read(await makeZip([{ name: 'x/data.json', data: '{"ok":true}', stored: true }]))).toEqual({
      ok: true,
    });
    expect(await read(await makeZip([{ name: 'data.json', data: '{"ok":false}' }]))).toEqual({ ok: false });
  });

  it('takes members that reach the limit together exactly', async () => {
    const json = '{"ok":true}';
    const bytes = await makeZip([
      { name: 'pad.bin', data: () => zeros(ZIP_LIMIT_BYTES - json.length) },
      { name: 'data.json', data: json },
    ]);
    expect(await read(bytes)).toEqual({ ok: true });
  });

  it('refuses members one byte past the limit together, while inflating, and under a memory cap', async () => {
    const json = '{"ok":true}';
    const bytes = await makeZip([
      { name: 'data.json', data: json },
      // The headers claim a tiny member: only the real output counts.
      { name: 'bomb.bin', data: () => zeros(ZIP_LIMIT_BYTES - json.length + 1), declaredSize: 10 },
    ]);
    expect(bytes.length).toBeLessThan(1_048_576);
    global.gc?.();
    const before = process.memoryUsage();
    let peak = 0;
    const sampler = setInterval(() => {
      const now = process.memoryUsage();
      peak = Math.max(peak, now.rss - before.rss, now.arrayBuffers - before.arrayBuffers);
    }, 5);
    await expect(read(bytes)).rejects.toThrow(LIMIT_MESSAGE);
    clearInterval(sampler);
    // The 200 MB of output are counted and dropped as they come; they are never held together.
    expect(peak).toBeLessThan(64 * 1_048_576);
  });

  it.each([
    ['no archive', async () => new TextEncoder().encode('not a zip'), 'corrupt'],
    [
      'a damaged deflate stream',
      async () => {
        const bytes = await makeZip([{ name: 'data.json', data: '{"ok":true}'.repeat(50) }]);
        bytes.fill(0xff, 40, 60);
        return bytes;
      },
      'corrupt',
    ],
    [
      'an unknown method',
      async () => {
        const bytes = await makeZip([{ name: 'data.json', data: '{"ok":true}', stored: true }]);
        const view = new DataView(bytes.buffer);
        const central = bytes.length - 22 - 46 - 'data.json'.length;
        view.setUint16(central + 10, 12, true);
        return bytes;
      },
      'corrupt',
    ],
    ['no such member', () => makeZip([{ name: 'other.json', data: '{}' }]), 'format'],
    [
      'text that is not UTF-8',
      () => makeZip([{ name: 'data.json', data: new Uint8Array([0x7b, 0xff, 0x7d]) }]),
      'format',
    ],
    ['JSON of another shape', () => makeZip([{ name: 'data.json', data: '{"ok":1}' }]), 'format'],
  ])('says %s', async (_, bytes, message) => {
    await expect(read(await bytes())).rejects.toThrow(message);
  });
});
