// @vitest-environment node
import { beforeAll, describe, expect, it } from 'vitest';
import { z } from 'zod';
import { loadCatalog } from '../../../i18n/catalogs';
import { makeZip } from './testing/zip-writer';
import { readZipJson } from './zip';

beforeAll(() => loadCatalog('en'));

// A small limit keeps the archives at the limit small; the real one only names itself in the message.
const LIMIT = 4 * 1_048_576;

const read = (bytes: Uint8Array, limit = LIMIT) =>
  readZipJson(
    bytes,
    (names) => names.find((n) => n.endsWith('data.json')),
    z.object({ ok: z.boolean() }),
    'corrupt',
    'format',
    limit,
  );

/** `total` zero bytes in chunks of 1 MiB (the last one shorter). */
function* zeros(total: number) {
  const chunk = new Uint8Array(1_048_576);
  for (let left = total; left > 0; left -= chunk.length) yield left >= chunk.length ? chunk : chunk.subarray(0, left);
}

const limitMessage = (mb: number) => `This archive decompresses to more than ${mb} MB and looks unsafe to process.`;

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
      { name: 'pad.bin', data: () => zeros(LIMIT - json.length) },
      { name: 'data.json', data: json },
    ]);
    expect(await read(bytes)).toEqual({ ok: true });
  });

  it('refuses members one byte past the limit together, whatever sizes the headers claim', async () => {
    const json = '{"ok":true}';
    const bytes = await makeZip([
      { name: 'data.json', data: json },
      // The headers claim a tiny member: only the real output counts.
      { name: 'bomb.bin', data: () => zeros(LIMIT - json.length + 1), declaredSize: 10 },
    ]);
    await expect(read(bytes)).rejects.toThrow(limitMessage(4));
  });

  it('refuses a bomb while inflating and under a memory cap', async () => {
    // Garbage not yet collected shows up to about 30 MiB whatever the limit: a limit twice the cap keeps output
    // held together apart from output counted and dropped as it comes.
    const limit = 128 * 1_048_576;
    const json = '{"ok":true}';
    const bytes = await makeZip([
      { name: 'data.json', data: json },
      { name: 'bomb.bin', data: () => zeros(limit - json.length + 1), declaredSize: 10 },
    ]);
    expect(bytes.length).toBeLessThan(1_048_576);
    global.gc?.();
    const before = process.memoryUsage();
    let peak = 0;
    const sampler = setInterval(() => {
      const now = process.memoryUsage();
      peak = Math.max(peak, now.rss - before.rss, now.arrayBuffers - before.arrayBuffers);
    }, 5);
    await expect(read(bytes, limit)).rejects.toThrow(limitMessage(128));
    clearInterval(sampler);
    expect(peak).toBeLessThan(limit / 2);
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
