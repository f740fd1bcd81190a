// @vitest-environment node
// A peer's payload merged into the file where it lies (opened and sealed natively) over the real dispatcher: the
// same vault as the merge through the pages gives, a write only when something changed, and the key check.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CorvaneCmd, cmdCrypto, cmdStorage, corvaneCmdAvailable, corvaneCmdPath } from '../testing/corvane-cmd';
import { mergeIoFromStore, mergeRemotePayload, type EntriesPayload, type SealedEntry } from './entries-payload';
import { openEntriesPayload } from './entries-state';
import type { SyncStamp } from './hlc';
import { createPayloadStore, KEY_MISMATCH_TEXT } from './payload-store';
import { buildPasswordSlot, sealNewVault } from './slots';
import { decodeVaultBlob } from './vault-file';

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the in-place merge test: no corvane-cmd at ${corvaneCmdPath}`);

const at = (wall: number, node = 'n'): SyncStamp => ({ wall, counter: 0, node });

suite('a merge into the file where it lies', { timeout: 120_000 }, () => {
  let cmd: CorvaneCmd;
  let other: CorvaneCmd;
  beforeAll(async () => {
    [cmd, other] = await Promise.all([CorvaneCmd.start(), CorvaneCmd.start()]);
    await Promise.all([cmd.call('crypto_generate_vek'), other.call('crypto_generate_vek')]);
  });
  afterAll(async () => {
    await Promise.all([cmd?.close(), other?.close()]);
  });

  const crypto = () => cmdCrypto(cmd);
  async function sealedNotes(names: string[], stamps: SyncStamp[]): Promise<SealedEntry[]> {
    const sealed = await crypto().encryptEntries(
      names.map((name) => JSON.stringify({ type: 'note', name, notes: '' })),
    );
    return sealed.map((s, i) => ({ id: names[i]!, ...s, hlc: stamps[i]! }));
  }
  async function vaultWith(id: string, payload: EntriesPayload, by = cmd) {
    const c = cmdCrypto(by);
    const file = await sealNewVault(c, [await buildPasswordSlot(c, 'pw')], payload);
    const storage = cmdStorage(cmd, id);
    await storage.writeVaultBlob(file);
    const readDecodedBlob = async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) });
    const store = createPayloadStore({ crypto: crypto(), storage, readDecodedBlob, verifyVekBeforeWrite: true });
    const opened = async () => {
      const { state } = await openEntriesPayload(crypto(), await store.readEntriesPayload());
      return { ...state, entries: state.entries.map((e) => e.name) };
    };
    return { storage, store, opened };
  }

  it('gives the vault the merge through the pages gives, newer stamps winning and deletions kept', async () => {
    const local: EntriesPayload = {
      entries: await sealedNotes(['kept', 'edited', 'deleted'], [at(10), at(10), at(10)]),
      tombstones: [{ id: 'long gone', hlc: at(5) }],
      settings: { 'pref.a': { hlc: at(10), value: 1 } },
    };
    const remote: EntriesPayload = {
      entries: [...(await sealedNotes(['edited', 'kept', 'new'], [at(20, 'peer'), at(5, 'peer'), at(20, 'peer')]))],
      tombstones: [{ id: 'deleted', hlc: at(30, 'peer') }],
      settings: { 'pref.a': { hlc: at(20, 'peer'), value: 2 }, 'pref.b': { hlc: at(5, 'peer'), value: 3 } },
    };
    const inPlace = await vaultWith('in-place', local);
    const twoCalls = await vaultWith('two-calls', local);
    const witnessed: SyncStamp[] = [];
    expect(await inPlace.store.mergeInPlace!(remote, (stamps) => void witnessed.push(...stamps))).toEqual({
      changed: true,
    });
    const io = mergeIoFromStore({ store: twoCalls.store, witnessRemote: () => {} });
    await mergeRemotePayload(io, remote, 1_000);

    const [a, b] = [await inPlace.opened(), await twoCalls.opened()];
    expect(a).toEqual(b);
    expect(a.entries).toEqual(['kept', 'edited', 'new']);
    expect([...a.tombstones.keys()].sort()).toEqual(['deleted', 'long gone']);
    expect(a.settings).toEqual({
      'pref.a': { hlc: at(20, 'peer'), value: 2 },
      'pref.b': { hlc: at(5, 'peer'), value: 3 },
    });
    expect(witnessed).toHaveLength(4);
  });

  it('writes nothing when the peer brings nothing newer', async () => {
    const local: EntriesPayload = { entries: await sealedNotes(['one', 'two'], [at(10), at(10)]), tombstones: [] };
    const v = await vaultWith('unchanged', local);
    const before = await v.storage.readVaultBlob();
    const older = { entries: await sealedNotes(['one'], [at(5, 'peer')]), tombstones: [] };
    expect(await v.store.mergeInPlace!(older, () => {})).toEqual({ changed: false });
    expect(await v.storage.readVaultBlob()).toEqual(before);
  });

  it('refuses a file sealed under another key, and leaves it as it was', async () => {
    const theirs = cmdCrypto(other);
    const sealed = await theirs.encryptEntries([JSON.stringify({ type: 'note', name: 'x', notes: '' })]);
    const v = await vaultWith(
      'other-key',
      { entries: [{ id: 'x', ...sealed[0]!, hlc: at(10) }], tombstones: [] },
      other,
    );
    const before = await v.storage.readVaultBlob();
    const remote = { entries: await sealedNotes(['y'], [at(20, 'peer')]), tombstones: [] };
    await expect(v.store.mergeInPlace!(remote, () => {})).rejects.toThrow(KEY_MISMATCH_TEXT);
    expect(await v.storage.readVaultBlob()).toEqual(before);
  });
});
