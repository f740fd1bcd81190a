// A save made from a state read before another writer changed the file (sync's merge of a peer's entries, say)
// keeps that writer's change: the save merges with the file as it is, and the state it answers holds the result.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryVault } from '../testing/memory-vault';
import { emptyEntriesState, type EntriesState } from './entries-state';
import { HybridClock } from './hlc';
import { createVaultEngine, type EntryData, type VaultEngine } from './vault-engine';

const note = (name: string, notes = ''): EntryData => ({ type: 'note', name, notes });

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

async function setUp() {
  const v = await memoryVault();
  // The other writer: its own clock (ahead of this one by `ahead` ms), the same file.
  const skew = { ahead: 0 };
  const other = createVaultEngine({
    crypto: v.crypto,
    storage: v.storage,
    autofill: v.autofill,
    readDecodedBlob: v.readDecodedBlob,
    clock: () => new HybridClock('node-b', () => v.time.now + skew.ahead),
  });
  let screen = await v.engine.add(emptyEntriesState(), note('A'));
  screen = await v.engine.add(screen, note('B'));
  const id = (state: EntriesState, name: string) => state.entries.find((e) => e.name === name)!.id;
  return { v, other, skew, screen, id };
}

type Change = (other: VaultEngine, file: EntriesState, id: (name: string) => string) => Promise<unknown>;

describe('a save from a screen that read the vault before another writer changed it', () => {
  it.each<[string, Change, number, string[], string[]]>([
    ['an entry added there', (o, f) => o.add(f, note('C')), 0, ['A edited here', 'B', 'C'], []],
    ['another entry deleted there', (o, f, id) => o.remove(f, id('B')), 0, ['A edited here'], ['B']],
    [
      'another entry edited there',
      (o, f, id) => o.update(f, id('B'), note('B edited there')),
      0,
      ['A edited here', 'B edited there'],
      [],
    ],
    [
      'the same entry edited there earlier',
      (o, f, id) => o.update(f, id('A'), note('A edited there')),
      -5_000,
      ['A edited here', 'B'],
      [],
    ],
    [
      'the same entry edited there later',
      (o, f, id) => o.update(f, id('A'), note('A edited there')),
      60_000,
      ['A edited there', 'B'],
      [],
    ],
    ['the same entry deleted there later', (o, f, id) => o.remove(f, id('A')), 60_000, ['B'], ['A']],
  ])('keeps %s, the newer change of each entry winning', async (_, change, ahead, names, deleted) => {
    const { v, other, skew, screen, id } = await setUp();
    const ids = { A: id(screen, 'A'), B: id(screen, 'B') };
    v.time.now += 1_000;
    skew.ahead = ahead;
    await change(other, await v.reload(), (name) => ids[name as 'A' | 'B']);
    v.time.now += 1_000;

    const saved = await v.engine.update(screen, ids.A, note('A edited here'));

    const file = await v.reload();
    expect(file.entries.map((e) => e.name).sort()).toEqual(names);
    expect([...file.tombstones.keys()].sort()).toEqual(deleted.map((n) => ids[n as 'A' | 'B']).sort());
    // What the screen adopts is what the file holds.
    expect(saved.entries).toEqual(file.entries);
    expect(saved.stamps).toEqual(file.stamps);
    expect(saved.tombstones).toEqual(file.tombstones);
  });

  it('keeps a setting changed there beside a setting changed here', async () => {
    const { v, other, screen } = await setUp();
    await other.setSetting(await v.reload(), 'pref.there', 1);
    const saved = await v.engine.setSetting(screen, 'pref.here', 2);
    const values = (s: EntriesState) =>
      Object.fromEntries(Object.entries(s.settings ?? {}).map(([k, x]) => [k, x.value]));
    expect(values(await v.reload())).toEqual({ 'pref.there': 1, 'pref.here': 2 });
    expect(values(saved)).toEqual({ 'pref.there': 1, 'pref.here': 2 });
  });

  it('opens only the entries it takes from the file, and none while the file is the one it wrote', async () => {
    const { v, other, screen } = await setUp();
    let state = await v.engine.add(screen, note('C'));
    v.crypto.calls.clear();
    state = await v.engine.add(state, note('D'));
    // The file is the engine's own last write: its payload is not even opened.
    expect([v.crypto.callCount('decryptWithVek'), v.crypto.callCount('decryptEntries')]).toEqual([0, 0]);

    await other.add(await v.reload(), note('E'));
    const opened = vi.spyOn(v.crypto, 'decryptEntries');
    state = await v.engine.add(state, note('F'));
    expect(opened.mock.calls.map(([records]) => records.length)).toEqual([1]);
    expect(state.entries.map((e) => e.name)).toEqual(['A', 'B', 'C', 'D', 'F', 'E']);
  });
});
