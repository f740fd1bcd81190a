/// <reference types="node" />
// Test-only: a zip archive of named members, deflated or stored, with the sizes a writer would declare. A member
// given as a generator of chunks is deflated as a stream, so a bomb never sits in memory whole.
import { crc32, deflateRawSync, createDeflateRaw } from 'node:zlib';

export interface ZipMember {
  name: string;
  data: Uint8Array | string | (() => Iterable<Uint8Array>);
  stored?: boolean;
  /** The uncompressed size written in the headers instead of the real one. */
  declaredSize?: number;
}

async function deflateChunks(chunks: Iterable<Uint8Array>): Promise<{ out: Buffer; size: number; crc: number }> {
  const deflate = createDeflateRaw({ level: 9 });
  const parts: Buffer[] = [];
  deflate.on('data', (b: Buffer) => parts.push(b));
  const done = new Promise((resolve) => deflate.on('end', resolve));
  let size = 0;
  let crc = 0;
  for (const chunk of chunks) {
    size += chunk.length;
    crc = crc32(chunk, crc);
    if (!deflate.write(chunk)) await new Promise((r) => deflate.once('drain', r));
  }
  deflate.end();
  await done;
  return { out: Buffer.concat(parts), size, crc };
}

export async function makeZip(members: ZipMember[]): Promise<Uint8Array> {
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const m of members) {
    let body: Buffer;
    let size: number;
    let crc: number;
    if (typeof m.data === 'function') ({ out: body, size, crc } = await deflateChunks(m.data()));
    else {
      const raw = typeof m.data === 'string' ? Buffer.from(m.data, 'utf8') : Buffer.from(m.data);
      size = raw.length;
      crc = crc32(raw);
      body = m.stored ? raw : deflateRawSync(raw);
    }
    const name = Buffer.from(m.name, 'utf8');
    const method = m.stored ? 0 : 8;
    const declared = m.declaredSize ?? size;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt32LE(crc >>> 0, 14);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(declared, 22);
    local.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt32LE(crc >>> 0, 16);
    central.writeUInt32LE(body.length, 20);
    central.writeUInt32LE(declared, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, body);
    centrals.push(central, name);
    offset += 30 + name.length + body.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(members.length, 8);
  end.writeUInt16LE(members.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return new Uint8Array(Buffer.concat([...locals, dir, end]));
}
