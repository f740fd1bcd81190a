// @vitest-environment node
// The vault session and its lifecycle over the real command dispatcher: real key derivation, real files.
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../core/testing/corvane-cmd';
import {
  createVaultEngine,
  decodeVaultBlob,
  HybridClock,
  pagesPayloadOf,
  stateFromPagesPayload,
  type EntriesState,
  type PlainEntry,
  type VaultEngine,
} from '../core/vault';
import { loadCatalog } from '../i18n/catalogs';
import { bindActions } from './actions';
import { login } from './testing/harness';
import { startDesktopSession } from './testing/desktop-session';
import { VaultSession } from './vault-session';

// A session over the real dispatcher, ready for its first action.
async function readySession() {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  return startDesktopSession();
}

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the session dispatcher test: no corvane-cmd at ${corvaneCmdPath}`);

// The backup credentials belong to a subsystem the dispatcher does not serve yet; the host answers them as that
// command will.
const notYetNative = new Set(['backup_creds_remove']);

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

suite('vault session over the dispatcher', () => {
  let cmd: CorvaneCmd;
  const sent: string[] = [];

  beforeAll(async () => {
    await loadCatalog('en');
    cmd = await CorvaneCmd.start();
    // The page transport looks for the test host on `window`.
    vi.stubGlobal('window', globalThis);
    (globalThis as unknown as Window).__corvaneHost = async (name, argsJson) => {
      sent.push(name);
      return notYetNative.has(name) ? '{"ok":null}' : cmd.callJson(name, argsJson);
    };
  });
  afterAll(async () => {
    vi.unstubAllGlobals();
    delete (globalThis as unknown as Window).__corvaneHost;
    await cmd?.close();
  });

  const vaultFiles = async () => (await readdir(join(cmd.dataDir, 'vaults'))).sort();
  const file = (name: string) => readFile(join(cmd.dataDir, 'vaults', name));
  // What the quick-search panel finds in the native index.
  const found = async (query: string) =>
    (
      JSON.parse(await cmd.callJson('spotlight_search', JSON.stringify({ query, limit: 8 }))) as {
        ok: { name: string }[];
      }
    ).ok.map((m) => m.name);

  it('creates, locks, unlocks, changes the password, recovers and deletes a vault', { timeout: 300_000 }, async () => {
    const { platform, registry, session, stop, actions } = await readySession();
    const state = () => session.getState();
    const names = () => state().entries.map((e) => e.name);
    expect(state()).toMatchObject({ hasVault: false, isLocked: true });

    const code = await actions.createVault('first password', 'Home');
    const id = registry.getSnapshot().activeId!;
    expect(id).toMatch(UUID_V4);
    // The lock file keeps writers in other processes (corvane-cmd, a second program) in turn.
    expect(await vaultFiles()).toEqual([`${id}.lock`, `${id}.vlt`]);
    expect(await platform.storage.getMeta('active-vault')).toBe(id);
    expect(state()).toMatchObject({ isLocked: false, hasPasswordSlot: true, hasRecoveryCode: true });
    expect(await found('mail')).toEqual([]);
    await actions.addEntry(login('mail'));
    // Every write pushes the index, every lock empties it and every load fills it again.
    expect(await found('MAIL')).toEqual(['mail']);

    await actions.lock();
    expect(await platform.crypto.isLocked()).toBe(true);
    expect(state().entries).toEqual([]);
    expect(await found('mail')).toEqual([]);

    await expect(actions.unlock('wrong password')).rejects.toThrow('Incorrect master password');
    await actions.unlock('first password');
    expect(names()).toEqual(['mail']);
    expect(await found('mail')).toEqual(['mail']);

    await actions.changeMasterPassword('second password');
    expect(await file(`${id}.bak`)).toEqual(await file(`${id}.vlt`));
    await actions.lock();
    await expect(actions.unlock('first password')).rejects.toThrow('Incorrect master password');
    // Through the backup copy too: make it the live file, as a repair would.
    expect(await platform.storage.restoreVaultFromBackup(id)).toBe(true);
    await expect(actions.unlock('first password')).rejects.toThrow('Incorrect master password');

    await actions.unlockWithRecoveryCode(code.toLowerCase());
    expect(names()).toEqual(['mail']);
    expect(await platform.storage.getMeta(`sync.deviceId:${id}`)).toEqual(expect.any(String));

    expect(await actions.deleteVault({ password: 'first password' })).toBe(false);
    expect(await vaultFiles()).toContain(`${id}.vlt`);
    expect(await actions.deleteVault({ password: 'second password' })).toBe(true);
    expect(await vaultFiles()).toEqual([]);
    expect(await readFile(join(cmd.dataDir, 'meta.json'), 'utf8')).not.toContain(id);
    expect(await platform.storage.getMeta('vault.registry')).toEqual({ vaults: [] });
    expect(await platform.crypto.isLocked()).toBe(true);
    expect(state()).toMatchObject({ isLocked: true });
    expect(sent).toContain('link_clear_index');
    stop();
  });

  it(
    'saves an edit among held entries as a whole save would, and holds none of them after a lock',
    { timeout: 300_000 },
    async () => {
      const { session, stop, actions } = await readySession();
      await actions.createVault('a password', 'Work');
      await actions.importEntries([login('mail'), { ...login('bank'), notes: 'ünïcödé 🦊' }, login('shop')]);
      const bank = session.getState().entries[1]!;
      await actions.updateEntry(bank.id, { ...login('bank', 'changed'), notes: 'ünïcödé 🦊 again' });
      await actions.deleteEntry(session.getState().entries[0]!.id);
      await actions.addEntry(login('news'));
      const held = session.entriesState();
      expect(session.engine().heldTexts()).toBe(3);
      expect(await found('bank')).toEqual(['bank']);

      await actions.lock();
      expect(session.engine().heldTexts()).toBe(0);
      await actions.unlock('a password');
      // What the file holds is what the session held: every entry, stamp and tombstone.
      expect(session.entriesState().entries).toEqual(held.entries);
      expect(session.entriesState().stamps).toEqual(held.stamps);
      expect(session.entriesState().tombstones).toEqual(held.tombstones);
      expect(await found('news')).toEqual(['news']);
      await actions.deleteVault({ password: 'a password' });
      stop();
    },
  );
  // Another writer of the same file (sync's merge of a peer's entries, say), its clock a minute ahead.
  function peerOf(session: VaultSession): VaultEngine {
    const storage = session.storage();
    const { crypto } = session.platform;
    return createVaultEngine({
      crypto: crypto.withVault?.(session.activeId()!) ?? crypto,
      storage,
      autofill: session.platform.autofill,
      readDecodedBlob: () => session.readDecodedBlob(),
      clock: () => new HybridClock('peer', () => Date.now() + 60_000),
    });
  }
  // The file's payload as the dispatcher opens it.
  async function filePayload(session: VaultSession): Promise<unknown> {
    const storage = session.storage();
    const { head } = await storage.readVaultHead!();
    return storage.openVaultEntries!(decodeVaultBlob(head).entriesIv);
  }
  const fileState = async (session: VaultSession) => stateFromPagesPayload(await filePayload(session)).state;

  type Ops = ReturnType<typeof bindActions>;
  type Step = (a: Ops, id: (name: string) => string, session: VaultSession) => Promise<unknown>;
  const peerEdits =
    (name: string, notes: string): Step =>
    async (_a, id, session) => {
      const file = await fileState(session);
      await peerOf(session).update(file, id(name), { ...login(name), notes } as PlainEntry);
    };
  const edit =
    (name: string, notes: string): Step =>
    (a, id) =>
      a.updateEntry(id(name), { ...login(name), notes } as PlainEntry);

  // Each case: the vault of three entries is unlocked, `before` runs, then the saves; `opens`: how often those saves
  // opened the file to find another writer's changes.
  it.each<[string, Step[], Step[], number, Record<string, string | undefined>]>([
    ['an edit right after unlocking', [], [edit('bank', 'changed')], 0, { bank: 'changed', mail: '', shop: '' }],
    [
      'edits of text of every kind',
      [],
      [edit('mail', 'ünïcödé 🦊 "quoted"\n\u2028'), edit('bank', '日本語')],
      0,
      { bank: '日本語', mail: 'ünïcödé 🦊 "quoted"\n\u2028', shop: '' },
    ],
    [
      'an addition and a deletion',
      [],
      [(a) => a.addEntry(login('news')), (a, id) => a.deleteEntry(id('shop'))],
      0,
      { bank: '', mail: '', news: undefined },
    ],
    [
      'an edit after a peer changed the file since the unlock',
      [peerEdits('shop', 'from the peer')],
      [edit('bank', 'here')],
      1,
      { bank: 'here', mail: '', shop: 'from the peer' },
    ],
    [
      'an edit after a peer changed an entry whose text the last save held',
      [edit('shop', 'here first'), peerEdits('shop', 'from the peer')],
      [edit('mail', 'here')],
      1,
      { bank: '', mail: 'here', shop: 'from the peer' },
    ],
  ])('saves %s as the whole state serialised', { timeout: 300_000 }, async (_case, before, saves, opens, notes) => {
    const { session, stop, actions } = await readySession();
    await actions.createVault('a password', 'Saves');
    await actions.importEntries([login('mail'), login('bank'), login('shop')].map((e) => ({ ...e, notes: '' })));
    await actions.lock();
    await actions.unlock('a password');
    const ids = new Map(session.getState().entries.map((e) => [e.name, e.id]));
    const id = (name: string) => ids.get(name)!;
    for (const step of before) await step(actions, id, session);
    sent.length = 0;
    for (const step of saves) await step(actions, id, session);
    expect(sent.filter((name) => name === 'storage_open_vault_entries')).toHaveLength(opens);

    // The file holds what serialising the session's whole state gives, and the session shows what the file holds.
    const held: EntriesState = session.entriesState();
    expect(await filePayload(session)).toEqual(JSON.parse(JSON.stringify(pagesPayloadOf(held))));
    expect(Object.fromEntries(held.entries.map((e) => [e.name, 'notes' in e ? e.notes : undefined]))).toEqual(notes);
    await actions.deleteVault({ password: 'a password' });
    stop();
  });
});
