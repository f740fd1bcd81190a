// Reads one JSON member of a zip archive. Every member is inflated as a stream and its real output counted, so an
// archive that would decompress past the limit is refused while inflating, whatever sizes its headers declare.
import { t } from '@lingui/core/macro';
import type { z } from 'zod';

export const ZIP_LIMIT_BYTES = 209_715_200;

interface Member {
  name: string;
  method: number;
  compressedSize: number;
  localOffset: number;
}

class Corrupt extends Error {}
class TooLarge extends Error {}

function members(bytes: Uint8Array): Member[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  // The end record is in the last 65,557 bytes (22 bytes and a comment of up to 65,535).
  let end = -1;
  for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 65_557); i--) {
    if (view.getUint32(i, true) === 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end < 0) throw new Corrupt();
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const decoder = new TextDecoder();
  const out: Member[] = [];
  for (let n = 0; n < count; n++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) throw new Corrupt();
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    out.push({
      method: view.getUint16(at + 10, true),
      compressedSize: view.getUint32(at + 20, true),
      localOffset: view.getUint32(at + 42, true),
      name: decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength)),
    });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return out;
}

function dataOf(bytes: Uint8Array, m: Member): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const at = m.localOffset;
  if (at + 30 > bytes.length || view.getUint32(at, true) !== 0x04034b50) throw new Corrupt();
  const start = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
  if (start + m.compressedSize > bytes.length) throw new Corrupt();
  return bytes.subarray(start, start + m.compressedSize);
}

/** Inflates one member; `spend` counts its output against the archive's budget and may throw. */
async function inflate(data: Uint8Array, method: number, spend: (n: number) => void, keep: boolean) {
  if (method === 0) {
    spend(data.length);
    return keep ? data : undefined;
  }
  if (method !== 8) throw new Corrupt();
  let fed = 0;
  const source = new ReadableStream<Uint8Array<ArrayBuffer>>({
    pull(controller) {
      if (fed >= data.length) controller.close();
      else controller.enqueue(data.slice(fed, (fed += 65_536)));
    },
  });
  const stream = source.pipeThrough(new DecompressionStream('deflate-raw'));
  const reader = stream.getReader();
  const kept: Uint8Array[] = [];
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      spend(value.length);
      if (keep) kept.push(value);
    }
  } catch (e) {
    await reader.cancel().catch(() => {});
    throw e instanceof TooLarge ? e : new Corrupt();
  }
  if (!keep) return undefined;
  const out = new Uint8Array(kept.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of kept) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

export async function readZipJson<T>(
  bytes: Uint8Array | string,
  findMember: (names: string[]) => string | undefined,
  schema: z.ZodType<T>,
  corruptMessage: string,
  formatMessage: string,
  limitBytes = ZIP_LIMIT_BYTES,
): Promise<T> {
  let chosen: Uint8Array | undefined;
  let name: string | undefined;
  try {
    if (typeof bytes === 'string') throw new Corrupt();
    const list = members(bytes);
    name = findMember(list.map((m) => m.name));
    let total = 0;
    const spend = (n: number) => {
      total += n;
      if (total > limitBytes) throw new TooLarge();
    };
    for (const m of list) {
      const out = await inflate(dataOf(bytes, m), m.method, spend, m.name === name && chosen === undefined);
      if (out) chosen = out;
    }
  } catch (e) {
    if (e instanceof TooLarge) {
      const mb = limitBytes / 1_048_576;
      throw new Error(t`This archive decompresses to more than ${mb} MB and looks unsafe to process.`);
    }
    throw new Error(corruptMessage);
  }
  if (name === undefined || chosen === undefined) throw new Error(formatMessage);
  let json: unknown;
  try {
    json = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(chosen));
  } catch {
    throw new Error(formatMessage);
  }
  const parsed = schema.safeParse(json);
  if (!parsed.success) throw new Error(formatMessage);
  return parsed.data;
}
