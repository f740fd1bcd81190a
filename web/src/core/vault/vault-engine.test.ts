import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { START, memoryVault } from '../testing/memory-vault';
import { emptyEntriesState, type EntriesState } from './entries-state';
import type { EntryData } from './vault-engine';
import { ENTRY_GONE_TEXT, SEAL_BATCH } from './vault-engine';
import { encodeBase64 } from '../encoding/base64';
import { setRecoverySlot } from './slots';
import { encodeVaultBlob, type RecoverySlot } from './vault-file';
import { parseEntriesPayload } from './entries-payload';

const login = (name: string, password = 'pw', extra: object = {}): EntryData => ({
  type: 'login',
  name,
  urls: [`https://${name}.example`],
  username: 'ann',
  password,
  ...extra,
});
const note = (name: string, extra: object = {}): EntryData => ({ type: 'note', name, ...extra });

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

/** The state as the session would hold it, and its deep copy to show an operation did not change it. */
function frozen(state: EntriesState) {
  return { state, copy: structuredClone(state) };
}

describe('add and importMany', () => {
  it('adds an entry with a fresh id, its times and one stamp, and writes it to the file', async () => {
    const v = await memoryVault();
    const { state, copy } = frozen(emptyEntriesState());
    const next = await v.engine.add(state, login('mail', 'pw', { passwordChangelog: [{ value: 'x', changedAt: 1 }] }));
    const [entry] = next.entries;
    expect(entry!.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(entry).toMatchObject({ createdAt: START, updatedAt: START });
    expect(entry).not.toHaveProperty('passwordChangelog');
    expect(next.stamps.get(entry!.id)).toEqual({ wall: START, counter: 0, node: 'node-a' });
    expect(state).toEqual(copy);
    expect(await v.reload()).toEqual(next);
    expect(v.storage.writes).toBe(1);
  });

  it('keeps a createdAt given with the data', async () => {
    const v = await memoryVault();
    const next = await v.engine.add(emptyEntriesState(), note('n', { createdAt: 5 }));
    expect(next.entries[0]).toMatchObject({ createdAt: 5, updatedAt: START });
  });

  it('refuses invalid data before taking a stamp or writing', async () => {
    const v = await memoryVault();
    await expect(v.engine.add(emptyEntriesState(), { type: 'login', name: 'x' } as EntryData)).rejects.toThrow(
      new Error('entry failed validation (urls, username, password)'),
    );
    expect([v.clock.wall, v.storage.writes]).toEqual([0, 0]);
  });

  it('imports a list in order, each with its own stamp, keeping the data’s times', async () => {
    const v = await memoryVault();
    const first = await v.engine.add(emptyEntriesState(), note('first'));
    const next = await v.engine.importMany(first, [note('a', { createdAt: 1, updatedAt: 2 }), note('b'), login('c')]);
    expect(next.entries.map((e) => e.name)).toEqual(['first', 'a', 'b', 'c']);
    expect(next.entries.slice(1).map((e) => [e.createdAt, e.updatedAt])).toEqual([
      [1, 2],
      [START, START],
      [START, START],
    ]);
    expect(next.entries.slice(1).map((e) => next.stamps.get(e.id)!.counter)).toEqual([1, 2, 3]);
    expect(v.storage.writes).toBe(2);
  });

  it('imports nothing when one entry among many is invalid, naming that entry’s paths', async () => {
    const v = await memoryVault();
    const list = [note('a'), note('b'), { type: 'card', name: 'c' } as EntryData, note('d')];
    await expect(v.engine.importMany(emptyEntriesState(), list)).rejects.toThrow(
      'entry failed validation (cardholderName, number, expMonth, expYear, cvv)',
    );
    expect([v.clock.wall, v.storage.writes]).toEqual([0, 0]);
  });

  it('stores text with a lone surrogate as U+FFFD', async () => {
    const v = await memoryVault();
    const next = await v.engine.importMany(emptyEntriesState(), [note('bad \uD83D end')]);
    expect((await v.reload()).entries[0]!.name).toBe('bad \uFFFD end');
    expect(next.entries[0]!.name).toBe('bad \uFFFD end');
  });
});

describe('update', () => {
  async function withLogin(password: string, extra: object = {}) {
    const v = await memoryVault();
    const state = await v.engine.add(emptyEntriesState(), login('mail', password, extra));
    return { v, state, id: state.entries[0]!.id };
  }

  it('replaces the entry in place with the old createdAt, a new updatedAt and a new stamp', async () => {
    const v = await memoryVault();
    let state = await v.engine.importMany(emptyEntriesState(), [note('a'), note('b', { lastUsedAt: 7 }), note('c')]);
    const id = state.entries[1]!.id;
    v.time.now += 1000;
    const before = frozen(state);
    state = await v.engine.update(state, id, note('b2', { createdAt: 99 }));
    expect(state.entries.map((e) => e.name)).toEqual(['a', 'b2', 'c']);
    expect(state.entries[1]).toEqual({
      id,
      type: 'note',
      name: 'b2',
      createdAt: START,
      updatedAt: START + 1000,
      lastUsedAt: 7,
    });
    expect(state.stamps.get(id)).toEqual({ wall: START + 1000, counter: 0, node: 'node-a' });
    expect(before.state).toEqual(before.copy);
    expect(await v.reload()).toEqual(state);
  });

  it('password history: a change records the old password; the same or an empty old password adds nothing', async () => {
    const { v, state: first, id } = await withLogin('a');
    const history = (s: EntriesState) => {
      const e = s.entries[0]!;
      return e.type === 'login' ? e.passwordChangelog?.map((h) => `${h.value}@${h.changedAt - START}`) : 'not a login';
    };
    const steps: [string, string[] | undefined][] = [
      ['a', undefined],
      ['b', ['a@2']],
      ['b', ['a@2']],
      ['', ['b@4', 'a@2']],
      ['c', ['b@4', 'a@2']],
    ];
    let state = first;
    for (const [password, expected] of steps) {
      v.time.now += 1;
      state = await v.engine.update(state, id, login('mail', password));
      expect(history(state)).toEqual(expected);
    }
  });

  it('keeps five earlier passwords, newest first, and ignores history given with the data', async () => {
    const { v, id, state: first } = await withLogin('p0');
    let state = first;
    for (let i = 1; i <= 6; i++) {
      v.time.now += 1;
      state = await v.engine.update(
        state,
        id,
        login('mail', `p${i}`, { passwordChangelog: [{ value: 'forged', changedAt: 0 }] }),
      );
    }
    const history = state.entries[0]!.type === 'login' ? state.entries[0]!.passwordChangelog : undefined;
    expect(history?.map((h) => h.value)).toEqual(['p5', 'p4', 'p3', 'p2', 'p1']);
    expect(history?.[0]!.changedAt).toBe(START + 6);
  });

  it('gives a login made from a note no history, and lets a note keep what its data carried', async () => {
    const v = await memoryVault();
    let state = await v.engine.importMany(emptyEntriesState(), [note('n'), login('l', 'a')]);
    const [noteId, loginId] = state.entries.map((e) => e.id);
    state = await v.engine.update(state, noteId!, login('n', 'x'));
    state = await v.engine.update(state, loginId!, note('l', { passwordChangelog: 'kept' }));
    expect(state.entries[0]).not.toHaveProperty('passwordChangelog');
    expect(state.entries[1]).toHaveProperty('passwordChangelog', 'kept');
  });

  it('refuses an id that is no longer live, taking no stamp and writing nothing', async () => {
    const { v, state, id } = await withLogin('a');
    const gone = await v.engine.remove(state, id);
    const writes = v.storage.writes;
    const { wall, counter } = v.clock;
    await expect(v.engine.update(gone, id, login('mail', 'b'))).rejects.toThrow(new Error(ENTRY_GONE_TEXT));
    expect([v.storage.writes, v.clock.wall, v.clock.counter]).toEqual([writes, wall, counter]);
  });
});

describe('touch', () => {
  it('writes once within a minute; the second call advances the clock and returns the old state', async () => {
    const v = await memoryVault();
    const state = await v.engine.add(emptyEntriesState(), note('n'));
    const id = state.entries[0]!.id;
    const touched = await v.engine.touch(state, id);
    expect(touched.entries[0]!.lastUsedAt).toBe(START);
    v.time.now += 59_999;
    const again = await v.engine.touch(touched, id);
    expect(again).toBe(touched);
    expect(v.clock.wall).toBe(START + 59_999);
    expect(v.storage.writes).toBe(2);
    v.time.now += 1;
    expect((await v.engine.touch(again, id)).entries[0]!.lastUsedAt).toBe(START + 60_000);
    expect(v.storage.writes).toBe(3);
  });

  it('ignores an unknown id without a stamp', async () => {
    const v = await memoryVault();
    const state = emptyEntriesState();
    expect(await v.engine.touch(state, 'nope')).toBe(state);
    expect([v.clock.wall, v.storage.writes]).toEqual([0, 0]);
  });
});

describe('removeMany, setArchived, setTags, setSetting', () => {
  async function three() {
    const v = await memoryVault();
    const state = await v.engine.importMany(emptyEntriesState(), [
      note('a', { tags: ['Work'] }),
      note('b'),
      note('c', { archivedAt: 3, tags: ['home', 'Work'] }),
    ]);
    return { v, state, ids: state.entries.map((e) => e.id) };
  }

  it('tombstones every listed id, live or not, each with its own stamp', async () => {
    const { v, state, ids } = await three();
    const next = await v.engine.removeMany(state, [ids[0]!, 'never-seen', ids[0]!]);
    expect(next.entries.map((e) => e.name)).toEqual(['b', 'c']);
    expect(next.stamps.has(ids[0]!)).toBe(false);
    expect([...next.tombstones.keys()]).toEqual([ids[0], 'never-seen']);
    expect([...next.tombstones.values()].map((s) => s.counter)).toEqual([3, 4]);
    expect(await v.reload()).toEqual(next);
  });

  it('does nothing for an empty list', async () => {
    const { v, state } = await three();
    expect(await v.engine.removeMany(state, [])).toBe(state);
    expect(v.storage.writes).toBe(1);
  });

  it('archives and unarchives only entries whose state differs, leaving updatedAt', async () => {
    const { v, state, ids } = await three();
    v.time.now += 10;
    const archived = await v.engine.setArchived(state, ids, true);
    expect(archived.entries.map((e) => e.archivedAt)).toEqual([START + 10, START + 10, 3]);
    expect(archived.entries.map((e) => e.updatedAt)).toEqual([START, START, START]);
    expect(archived.stamps.get(ids[2]!)).toBe(state.stamps.get(ids[2]!));
    const unarchived = await v.engine.setArchived(archived, [ids[2]!], false);
    expect(unarchived.entries[2]).not.toHaveProperty('archivedAt');
    expect(v.storage.writes).toBe(3);
  });

  it('writes nothing when archiving an archived entry', async () => {
    const { v, state, ids } = await three();
    expect(await v.engine.setArchived(state, [ids[2]!, 'unknown'], true)).toBe(state);
    expect(v.storage.writes).toBe(1);
  });

  it.each<[string, { add?: string[]; remove?: string[] }, (string[] | undefined)[], boolean[]]>([
    [
      'adding a tag present in another case changes only entries without it',
      { add: ['WORK'] },
      [['Work'], ['WORK'], ['home', 'Work']],
      [false, true, false],
    ],
    [
      'removing by key drops the tags key when nothing is left',
      { remove: [' work '] },
      [undefined, undefined, ['home']],
      [true, false, true],
    ],
    [
      'adding and removing together',
      { add: ['#new one'], remove: ['home'] },
      [['Work', 'new-one'], ['new-one'], ['Work', 'new-one']],
      [true, true, true],
    ],
  ])('setTags: %s', async (_case, change, tags, changed) => {
    const { v, state, ids } = await three();
    const next = await v.engine.setTags(state, ids, change);
    expect(next.entries.map((e) => e.tags)).toEqual(tags);
    expect(next.entries.map((e) => 'tags' in e)).toEqual(tags.map((t) => t !== undefined));
    expect(ids.map((id) => next.stamps.get(id) !== state.stamps.get(id))).toEqual(changed);
    expect(next.entries.map((e) => e.updatedAt)).toEqual([START, START, START]);
  });

  it('setTags with nothing to add or remove writes nothing', async () => {
    const { v, state, ids } = await three();
    expect(await v.engine.setTags(state, ids, { add: ['#', ' '], remove: [''] })).toBe(state);
    expect(v.storage.writes).toBe(1);
  });

  it('stores a synced setting with its stamp', async () => {
    const v = await memoryVault();
    const state = await v.engine.setSetting(emptyEntriesState(), 'pref.aliasProvider', { kind: 'x\uDFFF' });
    expect(state.settings).toEqual({
      'pref.aliasProvider': { hlc: { wall: START, counter: 0, node: 'node-a' }, value: { kind: 'x\uFFFD' } },
    });
    expect((await v.reload()).settings).toEqual(state.settings);
  });
});

describe('the write pipeline', () => {
  it('re-seals every entry with a fresh data key on each write, in one call that keeps entry order', async () => {
    const v = await memoryVault();
    const state = await v.engine.importMany(emptyEntriesState(), [note('a'), note('b'), note('c')]);
    const before = parseEntriesPayload(await v.crypto.decryptWithVek('', await payloadCiphertext(v)));
    v.crypto.calls.clear();
    const seal = vi.spyOn(v.crypto, 'encryptEntries');
    await v.engine.touch(state, state.entries[1]!.id);
    const after = parseEntriesPayload(await v.crypto.decryptWithVek('', await payloadCiphertext(v)));
    expect(seal).toHaveBeenCalledTimes(1);
    expect(seal.mock.calls[0]![0].map((text) => JSON.parse(text).name)).toEqual(['a', 'b', 'c']);
    expect(after.entries.map((e) => e.id)).toEqual(state.entries.map((e) => e.id));
    for (const [i, record] of after.entries.entries()) {
      expect(record.wrappedDek).not.toBe(before.entries[i]!.wrappedDek);
      expect(JSON.parse(await v.crypto.decryptEntry(record)).name).toBe(['a', 'b', 'c'][i]);
    }
    expect(v.crypto.callCount('encryptWithVek')).toBe(1);
  });

  it('seals a vault larger than one batch in several calls, the records in entry order', async () => {
    const v = await memoryVault();
    const list = Array.from({ length: SEAL_BATCH + 2 }, (_, i) => note(`n${i}`));
    const seal = vi.spyOn(v.crypto, 'encryptEntries');
    const state = await v.engine.importMany(emptyEntriesState(), list);
    expect(seal.mock.calls.map(([texts]) => texts.length)).toEqual([SEAL_BATCH, 2]);
    const written = parseEntriesPayload(await v.crypto.decryptWithVek('', await payloadCiphertext(v)));
    expect(written.entries.map((e) => e.id)).toEqual(state.entries.map((e) => e.id));
    const last = written.entries.at(-1)!;
    expect(JSON.parse(await v.crypto.decryptEntry(last)).name).toBe(`n${SEAL_BATCH + 1}`);
  });

  it('seals the entry without its id', async () => {
    const v = await memoryVault();
    const seal = vi.spyOn(v.crypto, 'encryptEntries');
    await v.engine.add(emptyEntriesState(), note('n'));
    expect(JSON.parse(seal.mock.calls[0]![0][0]!)).toEqual({
      type: 'note',
      name: 'n',
      createdAt: START,
      updatedAt: START,
    });
  });

  it('refuses a sealing answer that does not match the entries and writes nothing', async () => {
    const v = await memoryVault();
    const state = await v.engine.importMany(emptyEntriesState(), [note('a'), note('b')]);
    const writes = v.storage.writes;
    vi.spyOn(v.crypto, 'encryptEntries').mockResolvedValueOnce([]);
    await expect(v.engine.touch(state, state.entries[0]!.id)).rejects.toThrow(
      'sealing answered a different number of entries',
    );
    expect(v.storage.writes).toBe(writes);
  });

  it('fails on an entry without a stamp and writes nothing', async () => {
    const v = await memoryVault();
    const state: EntriesState = { ...emptyEntriesState(), entries: [{ id: 'x', type: 'note', name: 'n' }] };
    await expect(v.engine.add(state, note('m'))).rejects.toThrow(new Error('missing sync stamp for entry x'));
    expect(v.storage.writes).toBe(0);
  });

  it('keeps the file’s current slots, written since the engine was made', async () => {
    const v = await memoryVault();
    const { blob } = await v.readDecodedBlob();
    const recovery = { ...(blob.slots[0] as object), kind: 3 } as RecoverySlot;
    await v.storage.writeVaultBlob(encodeVaultBlob(setRecoverySlot(blob, recovery)));
    await v.engine.add(emptyEntriesState(), note('n'));
    expect((await v.readDecodedBlob()).blob.slots.map((s) => s.kind)).toEqual([1, 3]);
  });

  it.each([
    [
      'a failed write',
      (v: Awaited<ReturnType<typeof memoryVault>>) =>
        (v.storage.failWrites = new Error('write temp: No space left on device (os error 28)')),
      'write temp: No space left on device (os error 28)',
    ],
    ['a locked vault', (v: Awaited<ReturnType<typeof memoryVault>>) => void v.crypto.lock(), 'vault is locked'],
  ])('fails on %s, leaving the file as it was', async (_case, breakIt, message) => {
    const v = await memoryVault();
    const state = await v.engine.add(emptyEntriesState(), note('a'));
    const file = await v.storage.readVaultBlob();
    breakIt(v);
    await expect(v.engine.add(state, note('b'))).rejects.toThrow(message);
    expect(await v.storage.readVaultBlob()).toEqual(file);
    expect(v.autofill.pushes).toHaveLength(1);
  });

  it('fails on a clock overflow before sealing anything', async () => {
    const v = await memoryVault();
    v.clock.receive({ wall: START, counter: 2_147_483_646, node: 'peer' });
    await expect(v.engine.add(emptyEntriesState(), note('a'))).rejects.toThrow('HLC counter overflow');
    expect([v.storage.writes, v.crypto.callCount('encryptEntries')]).toEqual([0, 0]);
  });

  it('returns the new state when the autofill push fails after the file was written', async () => {
    const v = await memoryVault();
    v.autofill.fail = new Error('index unavailable');
    const next = await v.engine.add(emptyEntriesState(), login('mail'));
    expect(next.entries).toHaveLength(1);
    expect((await v.reload()).entries).toEqual(next.entries);
    expect(warn).toHaveBeenCalledWith('[vault] autofill index not updated after save:', v.autofill.fail);
  });

  it('pushes the projection of unarchived logins and cards, with a lease only when the platform gives one', async () => {
    const v = await memoryVault();
    let state = await v.engine.importMany(emptyEntriesState(), [
      login('a'),
      note('n'),
      login('b', 'pw', { archivedAt: 1 }),
    ]);
    expect(v.autofill.pushes.at(-1)).toMatchObject({
      withLease: false,
      entries: [{ type: 'login', id: state.entries[0]!.id }],
    });
    const order: string[] = [];
    Object.assign(v.autofill, { beginIndexUpdate: async () => (order.push('lease'), 'lease-1') });
    const seal = v.crypto.encryptEntries.bind(v.crypto);
    vi.spyOn(v.crypto, 'encryptEntries').mockImplementationOnce(async (texts) => {
      order.push('seal');
      return seal(texts);
    });
    state = await v.engine.touch(state, state.entries[0]!.id);
    expect(order.slice(0, 2)).toEqual(['lease', 'seal']);
    expect(v.autofill.pushes.at(-1)).toMatchObject({ withLease: true, lease: 'lease-1' });
  });

  it('sealAll seals the state under the current key and writes nothing', async () => {
    const v = await memoryVault();
    const state = await v.engine.importMany(emptyEntriesState(), [note('a'), note('b')]);
    const writes = v.storage.writes;
    const sealed = await v.engine.sealAll(state);
    expect(v.storage.writes).toBe(writes);
    const text = await v.crypto.decryptWithVek(encodeBase64(sealed.entriesIv), encodeBase64(sealed.entriesCiphertext));
    expect(parseEntriesPayload(text).entries.map((e) => e.id)).toEqual(state.entries.map((e) => e.id));
  });
});

async function payloadCiphertext(v: Awaited<ReturnType<typeof memoryVault>>): Promise<string> {
  return encodeBase64((await v.readDecodedBlob()).blob.entriesCiphertext);
}
