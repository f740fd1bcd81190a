import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryCrypto } from '../testing/memory-platform';
import { memoryVault } from '../testing/memory-vault';
import { parseEntriesPayload, type EntriesPayload, type SealedEntry } from './entries-payload';
import {
  OPEN_BATCH,
  PagesPayloadError,
  emptyEntriesState,
  openEntriesPayload,
  pagesPayloadSteps,
  stateFromPagesPayload,
} from './entries-state';
import { encodeBase64 } from '../encoding/base64';
import { JsonBytes } from '../encoding/json-text';
import { createSlicer, runSliced, SlicedWorkStopped } from '../scheduling/slices';

const stamp = (wall: number, counter = 0) => ({ wall, counter, node: 'n' });

async function sealedWith(crypto: MemoryCrypto, id: string, text: string, wall: number): Promise<SealedEntry> {
  return { id, ...(await crypto.encryptEntry(text)), hlc: stamp(wall) };
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('openEntriesPayload', () => {
  it('opens every record into an entry with its id, stamps, tombstones and settings', async () => {
    const crypto = new MemoryCrypto();
    await crypto.generateVek();
    const payload: EntriesPayload = {
      entries: [
        await sealedWith(crypto, 'a', '{"type":"note","name":"A","id":"inner"}', 1),
        await sealedWith(crypto, 'b', '{"name":"Old","username":"u","password":"p","url":"https://o.example"}', 2),
      ],
      tombstones: [{ id: 'gone', hlc: stamp(3) }],
      settings: { k: { hlc: stamp(4), value: 1 } },
    };
    const { state, unreadableCount } = await openEntriesPayload(crypto, payload);
    expect(unreadableCount).toBe(0);
    expect(state.entries).toEqual([
      { id: 'a', type: 'note', name: 'A' },
      { id: 'b', type: 'login', name: 'Old', username: 'u', password: 'p', urls: ['https://o.example'] },
    ]);
    expect([...state.stamps]).toEqual([
      ['a', stamp(1)],
      ['b', stamp(2)],
    ]);
    expect([...state.tombstones]).toEqual([['gone', stamp(3)]]);
    expect(state.settings).toEqual(payload.settings);
    expect(state).not.toHaveProperty('unreadable');
    expect(crypto.callCount('decryptEntries')).toBe(1);
  });

  it('keeps one record per id, the greatest stamp winning', async () => {
    const crypto = new MemoryCrypto();
    await crypto.generateVek();
    const payload: EntriesPayload = {
      entries: [
        await sealedWith(crypto, 'x', '{"type":"note","name":"old"}', 1),
        await sealedWith(crypto, 'x', '{"type":"note","name":"new"}', 2),
      ],
      tombstones: [],
    };
    const { state } = await openEntriesPayload(crypto, payload);
    expect(state.entries).toEqual([{ id: 'x', type: 'note', name: 'new' }]);
  });

  it('fails with the native error while the vault is locked', async () => {
    const crypto = new MemoryCrypto();
    await crypto.generateVek();
    const payload = { entries: [await sealedWith(crypto, 'a', '{}', 1)], tombstones: [] };
    await crypto.lock();
    await expect(openEntriesPayload(crypto, payload)).rejects.toThrow('vault is locked');
  });

  it('loads the rest when some records do not open, keeping those sealed and counting them', async () => {
    const crypto = new MemoryCrypto();
    await crypto.generateVek();
    const stranger = new MemoryCrypto();
    await stranger.generateVek();
    const records: SealedEntry[] = [];
    for (let i = 0; i < 1000; i++)
      records.push(await sealedWith(crypto, `id-${i}`, `{"type":"note","name":"${i}"}`, i));
    records[17] = await sealedWith(stranger, 'id-17', '{"type":"note","name":"foreign"}', 17);
    records[640] = await sealedWith(crypto, 'id-640', 'not json', 640);
    records[999] = await sealedWith(crypto, 'id-999', '[1,2]', 999);
    records[500] = { ...records[500]!, ciphertext: 'AAAA' };
    crypto.calls.clear();
    const { state, unreadableCount } = await openEntriesPayload(crypto, { entries: records, tombstones: [] });
    expect(unreadableCount).toBe(4);
    expect(state.entries).toHaveLength(996);
    expect(state.stamps.has('id-17')).toBe(false);
    expect(state.unreadable).toEqual([records[17], records[500], records[640], records[999]]);
    // Split in halves: a few dozen batches, not one call per record.
    expect(crypto.callCount('decryptEntries')).toBeLessThan(50);
    expect(warn).toHaveBeenCalledWith('[vault] 4 entries could not be opened; they are kept unchanged');
  });

  it('opens a vault larger than one batch in order, a damaged record in a later batch kept apart', async () => {
    const crypto = new MemoryCrypto();
    await crypto.generateVek();
    const records: SealedEntry[] = [];
    for (let i = 0; i < OPEN_BATCH * 2 + 3; i++)
      records.push(await sealedWith(crypto, `id-${i}`, `{"type":"note","name":"${i}"}`, i));
    const damaged = OPEN_BATCH + 7;
    records[damaged] = { ...records[damaged]!, ciphertext: 'AAAA' };
    const { state, unreadableCount } = await openEntriesPayload(crypto, { entries: records, tombstones: [] });
    expect(unreadableCount).toBe(1);
    expect(state.entries.map((e) => e.name)).toEqual(records.flatMap((_, i) => (i === damaged ? [] : [String(i)])));
    expect(state.entries.every((e) => e.name === e.id.slice(3))).toBe(true);
  });

  it('loads an empty list when the only record is damaged, keeping it for later writes', async () => {
    const v = await memoryVault();
    const stranger = new MemoryCrypto();
    await stranger.generateVek();
    await v.engine.writeEntriesBlob({ entries: [await sealedWith(stranger, 'lost', '{}', 1)], tombstones: [] });
    const { state, unreadableCount } = await openEntriesPayload(v.crypto, await v.engine.readEntriesPayload());
    expect([state.entries, unreadableCount]).toEqual([[], 1]);
  });
});

describe('records that do not open survive later writes', () => {
  async function damagedVault() {
    const v = await memoryVault();
    const stranger = new MemoryCrypto();
    await stranger.generateVek();
    const foreign = await sealedWith(stranger, 'foreign', '{"type":"note","name":"f"}', 1);
    let state = await v.engine.add(emptyEntriesState(), { type: 'note', name: 'mine' });
    const payload = await v.engine.readEntriesPayload();
    await v.engine.writeEntriesBlob({ ...payload, entries: [foreign, ...payload.entries] });
    state = (await openEntriesPayload(v.crypto, await v.engine.readEntriesPayload())).state;
    return { v, state, foreign };
  }

  it('writes the unopened record back byte for byte with every save', async () => {
    const { v, state, foreign } = await damagedVault();
    const next = await v.engine.add(state, { type: 'note', name: 'another' });
    const written = await v.engine.readEntriesPayload();
    expect(written.entries.find((e) => e.id === 'foreign')).toEqual(foreign);
    expect(next.entries.map((e) => e.name)).toEqual(['mine', 'another']);
  });

  it('drops it with a tombstone when it is deleted', async () => {
    const { v, state } = await damagedVault();
    await v.engine.remove(state, 'foreign');
    const written = await v.engine.readEntriesPayload();
    expect(written.entries.map((e) => e.id)).not.toContain('foreign');
    expect(written.tombstones.map((t) => t.id)).toEqual(['foreign']);
  });

  it('is sealed along by sealAll', async () => {
    const { v, state, foreign } = await damagedVault();
    const sealed = await v.engine.sealAll(state);
    const text = await v.crypto.decryptWithVek(encodeBase64(sealed.entriesIv), encodeBase64(sealed.entriesCiphertext));
    expect(parseEntriesPayload(text).entries).toContainEqual(foreign);
  });
});

describe('the opened payload read in slices', () => {
  const record = (i: number, entry: object = { type: 'note', name: `N${i}`, notes: 'ü'.repeat(i % 7) }) => ({
    id: `r${i}`,
    hlc: stamp(i, i % 3),
    entry,
  });
  const sealed = { wrappedDek: 'd', dekIv: 'i', ciphertext: 'c', iv: 'v' };
  const payloads: { name: string; opened: { entries: unknown[]; [key: string]: unknown } }[] = [
    { name: 'no entries', opened: { entries: [], tombstones: [] } },
    { name: 'one entry', opened: { entries: [record(1)], tombstones: [{ id: 'z', hlc: stamp(9) }] } },
    {
      name: 'many entries, a repeated id, one that did not open, settings',
      opened: {
        entries: [
          ...Array.from({ length: 120 }, (_, i) => record(i)),
          record(5, { type: 'note', name: 'newer' }),
          { id: 'sealed', hlc: stamp(1), sealed },
          // Repaired on reading, as a whole read repairs it.
          record(200, { name: 'old form', url: 'https://o.example', username: 'u', password: 'p' }),
        ],
        tombstones: [],
        settings: { k: { hlc: stamp(4), value: 1 } },
      },
    },
  ];
  // The layout native code writes, one record a line.
  const asText = (opened: { entries: unknown[] }) => {
    const { entries, ...rest } = opened;
    const tail = JSON.stringify(rest).slice(1);
    const lines = entries.map((e) => `\n${JSON.stringify(e)}`).join(',');
    return new JsonBytes(new TextEncoder().encode(`{"entries":[${lines}]${tail ? `,${tail}` : '}'}`));
  };
  const slicer = () => {
    let yields = 0;
    return {
      slicer: createSlicer({ budgetMs: 0, now: () => 0, yieldNow: async () => void yields++ }),
      yields: () => yields,
    };
  };

  it.each(payloads)('reads $name as a whole read does, from the value or its text', async ({ opened }) => {
    const whole = stateFromPagesPayload(opened);
    const fromValue = slicer();
    expect(await runSliced(pagesPayloadSteps(opened), fromValue.slicer)).toEqual(whole);
    // A step a record, checked and then read.
    expect(fromValue.yields()).toBeGreaterThanOrEqual(
      opened.entries.length + new Set(opened.entries.map((e) => (e as { id: string }).id)).size,
    );
    const text = asText(opened);
    expect(await runSliced(pagesPayloadSteps(text), slicer().slicer)).toEqual(whole);
    // The text held opened entries: it is cleared once read.
    expect(text.utf8.every((byte) => byte === 0)).toBe(true);
  });

  it.each([
    { name: 'a record without a stamp', entries: [record(1), { id: 'x', entry: {} }], error: 'entries.1' },
    {
      name: 'a record neither opened nor sealed',
      entries: [record(1), record(2), { id: 'y', hlc: stamp(1) }],
      error: 'entries.2',
    },
  ])('refuses $name as a whole read does', async ({ entries, error }) => {
    const opened = { entries, tombstones: [] };
    expect(() => stateFromPagesPayload(opened)).toThrow(PagesPayloadError);
    expect(() => stateFromPagesPayload(opened)).toThrow(error);
    await expect(runSliced(pagesPayloadSteps(opened), slicer().slicer)).rejects.toThrow(
      new PagesPayloadError(error).message,
    );
    await expect(runSliced(pagesPayloadSteps(asText(opened)), slicer().slicer)).rejects.toThrow(
      new PagesPayloadError(error).message,
    );
  });

  it('clears the text when the read is stopped part way', async () => {
    const text = asText(payloads[2]!.opened);
    let wanted = true;
    const stopping = createSlicer({
      budgetMs: 0,
      now: () => 0,
      yieldNow: async () => void (wanted = false),
      wanted: () => wanted,
    });
    await expect(runSliced(pagesPayloadSteps(text), stopping)).rejects.toBeInstanceOf(SlicedWorkStopped);
    expect(text.utf8.every((byte) => byte === 0)).toBe(true);
  });
});
