import { describe, expect, it, vi } from 'vitest';
import golden from '../../../../fixtures/vectors/golden_vault.json';
import {
  dropFutureStamps,
  emptyEntriesPayload,
  mergeIoFromStore,
  mergePayloads,
  mergeRemotePayload,
  parseEntriesPayload,
  samePayloadStamps,
  serializeEntriesPayload,
  type EntriesPayload,
  type SealedEntry,
  type Tombstone,
} from './entries-payload';
import type { SyncStamp } from './hlc';

const at = (wall: number, counter = 0, node = 'a'): SyncStamp => ({ wall, counter, node });

function record(id: string, hlc: SyncStamp, content = id): SealedEntry {
  return { id, wrappedDek: `dek-${content}`, dekIv: 'div', ciphertext: `ct-${content}`, iv: 'iv', hlc };
}

const tomb = (id: string, hlc: SyncStamp): Tombstone => ({ id, hlc });

function payload(entries: SealedEntry[], tombstones: Tombstone[] = [], settings?: EntriesPayload['settings']) {
  const p: EntriesPayload = { entries, tombstones };
  if (settings) p.settings = settings;
  return p;
}

describe('the payload codec', () => {
  it('writes the empty payload as the fixed text', () => {
    expect(serializeEntriesPayload(emptyEntriesPayload())).toBe('{"entries":[],"tombstones":[]}');
  });

  it('writes keys in the fixed orders and drops unknown keys everywhere but inside a setting value', () => {
    const messy = {
      settings: {
        'pref.x': { value: { keep: 1, nested: { also: true } }, extra: 1, hlc: { node: 'n', counter: 1, wall: 2 } },
      },
      tombstones: [{ hlc: { node: 'n', wall: 1, counter: 0, x: 1 }, id: 't', y: 2 }],
      entries: [
        {
          hlc: { counter: 0, node: 'n', wall: 3 },
          iv: 'i',
          ciphertext: 'c',
          dekIv: 'd',
          wrappedDek: 'w',
          id: 'e',
          z: 3,
        },
      ],
      top: true,
    };
    expect(serializeEntriesPayload(messy as unknown as EntriesPayload)).toBe(
      '{"entries":[{"id":"e","wrappedDek":"w","dekIv":"d","ciphertext":"c","iv":"i","hlc":{"wall":3,"counter":0,"node":"n"}}],' +
        '"tombstones":[{"id":"t","hlc":{"wall":1,"counter":0,"node":"n"}}],' +
        '"settings":{"pref.x":{"hlc":{"wall":2,"counter":1,"node":"n"},"value":{"keep":1,"nested":{"also":true}}}}}',
    );
  });

  it('reads the golden vault payload and writes it back unchanged', () => {
    const parsed = parseEntriesPayload(golden.entriesPayload);
    expect(parsed.entries.map((e) => e.id)).toEqual(golden.entries.map((e) => e.id));
    expect(parsed.tombstones).toHaveLength(1);
    expect(serializeEntriesPayload(parsed)).toBe(golden.entriesPayload);
  });

  it('keeps a setting without a value without one', () => {
    const text = '{"entries":[],"tombstones":[],"settings":{"k":{"hlc":{"wall":1,"counter":0,"node":"n"}}}}';
    expect(serializeEntriesPayload(parseEntriesPayload(text))).toBe(text);
  });

  it.each([
    ['not JSON', '{"entries":', SyntaxError],
    ['no tombstones', '{"entries":[]}', 'tombstones'],
    [
      'a stamp with an empty node',
      '{"entries":[],"tombstones":[{"id":"t","hlc":{"wall":1,"counter":0,"node":""}}]}',
      'tombstones.0.hlc.node',
    ],
    [
      'a negative wall',
      '{"entries":[],"tombstones":[{"id":"t","hlc":{"wall":-1,"counter":0,"node":"n"}}]}',
      'hlc.wall',
    ],
    [
      'a fractional counter',
      '{"entries":[],"tombstones":[{"id":"t","hlc":{"wall":1,"counter":0.5,"node":"n"}}]}',
      'hlc.counter',
    ],
    [
      'a wall past 2^53 - 1',
      '{"entries":[],"tombstones":[{"id":"t","hlc":{"wall":9007199254740992,"counter":0,"node":"n"}}]}',
      'hlc.wall',
    ],
    [
      'an entry whose ciphertext is a number',
      '{"entries":[{"id":"e","wrappedDek":"w","dekIv":"d","ciphertext":1,"iv":"i","hlc":{"wall":1,"counter":0,"node":"n"}}],"tombstones":[]}',
      'entries.0.ciphertext',
    ],
    ['a list', '[]', '<root>'],
    ['entries that are not a list', '{"entries":{},"tombstones":[]}', 'entries'],
    ['an entry that is a list', '{"entries":[[]],"tombstones":[]}', 'entries.0'],
    ['a stamp that is a list', '{"entries":[],"tombstones":[{"id":"t","hlc":[1,0,"n"]}]}', 'tombstones.0.hlc'],
    ['settings that are null', '{"entries":[],"tombstones":[],"settings":null}', 'settings'],
  ])('refuses %s', (_case, text, fault) => {
    expect(() => parseEntriesPayload(text)).toThrow(fault as string);
  });

  it('refuses to write a payload that does not fit', () => {
    const bad = payload([record('e', at(1, 0, ''))]);
    expect(() => serializeEntriesPayload(bad)).toThrow('entries.0.hlc.node');
  });
});

describe('mergePayloads', () => {
  it.each<[string, EntriesPayload, EntriesPayload, string[], string[]]>([
    [
      'a tombstone beats a record with an equal stamp',
      payload([record('x', at(5))]),
      payload([], [tomb('x', at(5))]),
      [],
      ['x@5'],
    ],
    [
      'a remote record newer than the local tombstone brings the entry back; the tombstone stays',
      payload([], [tomb('x', at(5))]),
      payload([record('x', at(6))]),
      ['x@6'],
      ['x@5'],
    ],
    [
      'equal stamps keep the local record',
      payload([record('x', at(5), 'local')]),
      payload([record('x', at(5), 'remote')]),
      ['x@5:local'],
      [],
    ],
    [
      'a greater remote stamp replaces the record in its local place',
      payload([record('a', at(1)), record('x', at(5), 'local'), record('b', at(1))]),
      payload([record('x', at(5, 1), 'remote')]),
      ['a@1', 'x@5:remote', 'b@1'],
      [],
    ],
    [
      'remote-only entries follow the local ones in remote order',
      payload([record('b', at(1)), record('a', at(1))]),
      payload([record('d', at(1)), record('a', at(1)), record('c', at(1))]),
      ['b@1', 'a@1', 'd@1', 'c@1'],
      [],
    ],
    [
      'duplicates on one side keep the greatest stamp, in the place of the first',
      payload([
        record('x', at(2), 'first'),
        record('y', at(1)),
        record('x', at(3), 'later'),
        record('x', at(3), 'tie'),
      ]),
      payload([]),
      ['x@3:later', 'y@1'],
      [],
    ],
    [
      'tombstones merge by greatest stamp, local ones first',
      payload([record('y', at(4))], [tomb('x', at(2))]),
      payload([], [tomb('y', at(3)), tomb('x', at(9))]),
      ['y@4'],
      ['x@9', 'y@3'],
    ],
  ])('%s', (_case, local, remote, entries, tombstones) => {
    const merged = mergePayloads(local, remote);
    // "id@wall", plus ":content" when the record is not the one its id was made with.
    const shown = merged.entries.map(
      (r) => `${r.id}@${r.hlc.wall}` + (r.ciphertext === `ct-${r.id}` ? '' : `:${r.ciphertext.slice(3)}`),
    );
    expect(shown).toEqual(entries);
    expect(merged.tombstones.map((t) => `${t.id}@${t.hlc.wall}`)).toEqual(tombstones);
  });

  it.each<[string, EntriesPayload['settings'], EntriesPayload['settings'], EntriesPayload['settings']]>([
    ['both without settings', undefined, undefined, undefined],
    ['only the remote side', undefined, { k: { hlc: at(1), value: 'r' } }, { k: { hlc: at(1), value: 'r' } }],
    ['only the local side', { k: { hlc: at(1), value: 'l' } }, undefined, { k: { hlc: at(1), value: 'l' } }],
    [
      'both: missing keys come in, the greater stamp wins, ties stay local',
      { a: { hlc: at(2), value: 'la' }, b: { hlc: at(5), value: 'lb' }, c: { hlc: at(3), value: 'lc' } },
      {
        a: { hlc: at(3), value: 'ra' },
        b: { hlc: at(4), value: 'rb' },
        c: { hlc: at(3), value: 'rc' },
        d: { hlc: at(1) },
      },
      {
        a: { hlc: at(3), value: 'ra' },
        b: { hlc: at(5), value: 'lb' },
        c: { hlc: at(3), value: 'lc' },
        d: { hlc: at(1) },
      },
    ],
  ])('settings: %s', (_case, local, remote, expected) => {
    const merged = mergePayloads(payload([], [], local), payload([], [], remote));
    expect(merged.settings).toEqual(expected);
    expect('settings' in merged).toBe(expected !== undefined);
  });

  it('merges 10,000 + 10,000 records through maps by id', () => {
    const local = payload(Array.from({ length: 10_000 }, (_, i) => record(`id-${i}`, at(1))));
    const remote = payload(
      Array.from({ length: 10_000 }, (_, i) => record(`id-${i + 5000}`, at(i % 2 ? 2 : 1), 'remote')),
      [tomb('id-0', at(9))],
    );
    const merged = mergePayloads(local, remote);
    expect(merged.entries).toHaveLength(14_999);
    expect(merged.entries[0]!.id).toBe('id-1');
    expect(merged.entries[4999]!.ciphertext).toBe('ct-id-5000');
    expect(merged.entries[5000]!.ciphertext).toBe('ct-remote');
    expect(merged.entries[14_998]!.id).toBe('id-14999');
  });
});

describe('samePayloadStamps and dropFutureStamps', () => {
  const base = payload([record('a', at(1))], [tomb('t', at(2))], { k: { hlc: at(3), value: 1 } });

  it.each<[string, EntriesPayload, boolean]>([
    [
      'the same stamps with other content',
      payload([record('a', at(1), 'other')], [tomb('t', at(2))], { k: { hlc: at(3), value: 2 } }),
      true,
    ],
    ['an entry stamp that differs', payload([record('a', at(1, 1))], [tomb('t', at(2))], { k: { hlc: at(3) } }), false],
    [
      'one more tombstone',
      payload([record('a', at(1))], [tomb('t', at(2)), tomb('u', at(1))], { k: { hlc: at(3) } }),
      false,
    ],
    [
      'a setting stamp that differs',
      payload([record('a', at(1))], [tomb('t', at(2))], { k: { hlc: at(3, 0, 'b') } }),
      false,
    ],
    ['no settings against settings', payload([record('a', at(1))], [tomb('t', at(2))]), false],
  ])('%s: %s', (_case, other, expected) => {
    expect(samePayloadStamps(base, other)).toBe(expected);
  });

  it('treats absent settings as empty', () => {
    expect(samePayloadStamps(payload([]), payload([], [], {}))).toBe(true);
  });

  it('drops entries, tombstones and settings stamped more than five minutes ahead, keeping the settings key', () => {
    const now = 1_000_000;
    const p = payload(
      [record('near', at(now + 300_000)), record('far', at(now + 300_001))],
      [tomb('far', at(now + 360_000)), tomb('old', at(1))],
      { far: { hlc: at(now + 400_000) } },
    );
    const kept = dropFutureStamps(p, now);
    expect(kept.entries.map((e) => e.id)).toEqual(['near']);
    expect(kept.tombstones.map((t) => t.id)).toEqual(['old']);
    expect(kept.settings).toEqual({});
  });
});

describe('mergeRemotePayload', () => {
  function io(local: EntriesPayload) {
    const written: EntriesPayload[] = [];
    const witnessed: SyncStamp[][] = [];
    return {
      written,
      witnessed,
      io: {
        readLocal: vi.fn(async () => local),
        witnessRemote: vi.fn((stamps: SyncStamp[]) => void witnessed.push(stamps)),
        writeMerged: vi.fn(async (p: EntriesPayload) => void written.push(p)),
      },
    };
  }

  it('neither witnesses nor writes when the remote payload equals the local one', async () => {
    const local = payload([record('a', at(1))], [tomb('t', at(2))]);
    const { io: merge, written, witnessed } = io(local);
    const result = await mergeRemotePayload(merge, structuredClone(local));
    expect(result.changed).toBe(false);
    expect([written, witnessed]).toEqual([[], []]);
  });

  it('writes when only a setting differs, the greater stamp winning', async () => {
    const { io: merge, written } = io(payload([], [], { k: { hlc: at(1), value: 'old' } }));
    const result = await mergeRemotePayload(merge, payload([], [], { k: { hlc: at(2), value: 'new' } }));
    expect(result.changed).toBe(true);
    expect(written[0]!.settings).toEqual({ k: { hlc: at(2), value: 'new' } });
  });

  it('merges and witnesses a record four minutes ahead but neither takes nor witnesses one six minutes ahead', async () => {
    const now = Date.now();
    const { io: merge, written, witnessed } = io(payload([record('a', at(1))]));
    const remote = payload(
      [record('soon', at(now + 240_000, 0, 'b')), record('late', at(now + 360_000, 0, 'b'))],
      [tomb('gone', at(now, 3, 'b'))],
    );
    const result = await mergeRemotePayload(merge, remote, now);
    expect(result.payload.entries.map((e) => e.id)).toEqual(['a', 'soon']);
    expect(witnessed).toEqual([[at(now + 240_000, 0, 'b'), at(now, 3, 'b')]]);
    expect(written).toEqual([result.payload]);
  });

  it('does not write when witnessing fails, and passes the failure on', async () => {
    const { io: merge, written } = io(payload([]));
    merge.witnessRemote.mockImplementation(() => {
      throw new Error('HLC counter overflow');
    });
    await expect(mergeRemotePayload(merge, payload([record('a', at(1))]))).rejects.toThrow('HLC counter overflow');
    expect(written).toEqual([]);
  });

  it('builds its io over a payload store, calling onChanged after the write', async () => {
    const order: string[] = [];
    const store = {
      readEntriesPayload: async () => payload([]),
      writeEntriesBlob: async () => void order.push('write'),
    };
    const merge = mergeIoFromStore({
      store,
      witnessRemote: () => void order.push('witness'),
      onChanged: () => void order.push('changed'),
    });
    await mergeRemotePayload(merge, payload([record('a', at(1))]));
    expect(order).toEqual(['witness', 'write', 'changed']);
  });
});
