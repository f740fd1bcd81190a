// @vitest-environment node
// A peer's entries merged into the vault file while a screen still shows the entries it loaded before, then a save
// from that screen, over the real command dispatcher: the save keeps the peer's changes, on disk and on screen.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../../core/testing/corvane-cmd';
import {
  createPayloadStore,
  HybridClock,
  serializeEntriesPayload,
  vaultWriteQueue,
  type EntriesPayload,
} from '../../core/vault';
import { loadCatalog } from '../../i18n/catalogs';
import { bindVaultStorage } from '../../session/registry';
import { readDecodedVault } from '../../session/vault-read';
import { startDesktopSession } from '../../session/testing/desktop-session';
import { mergeReceivedPayload } from './sync-session';

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the save-after-merge test: no corvane-cmd at ${corvaneCmdPath}`);

const login = (name: string, password = 'pw') => ({
  type: 'login' as const,
  name,
  urls: [`https://${name}.example`],
  username: 'ann',
  password,
});

suite('a save after a merge of a peer’s entries, over the dispatcher', () => {
  let cmd: CorvaneCmd;

  beforeAll(async () => {
    await loadCatalog('en');
    cmd = await CorvaneCmd.start();
    vi.stubGlobal('window', globalThis);
    (globalThis as unknown as Window).__corvaneHost = (name, argsJson) => cmd.callJson(name, argsJson);
  });
  afterAll(async () => {
    vi.unstubAllGlobals();
    delete (globalThis as unknown as Window).__corvaneHost;
    await cmd?.close();
  });

  it(
    'keeps the peer’s new and edited entries beside the screen’s edit of another entry',
    { timeout: 120_000 },
    async () => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const { platform, registry, session, stop, actions } = await startDesktopSession();
      await actions.createVault('a password', 'Shared');
      const vaultId = registry.getSnapshot().activeId!;
      await actions.importEntries([login('mail'), login('bank')]);
      const [mail, bank] = session.getState().entries;

      // The store sync merges through, as the page wires it.
      const storage = bindVaultStorage(platform.storage, vaultId);
      const store = createPayloadStore({
        crypto: platform.crypto,
        storage,
        readDecodedBlob: () => readDecodedVault(storage),
        verifyVekBeforeWrite: true,
      });
      // The peer's copy: the same entries, bank edited there and a new entry, sealed under the vault key.
      const ours = await store.readEntriesPayload();
      const texts = [
        { id: bank!.id, fields: { ...login('bank', 'changed on the peer') } },
        { id: 'peer-entry', fields: { ...login('wiki'), createdAt: 1, updatedAt: 1 } },
      ];
      const sealed = await platform.crypto.encryptEntries(texts.map((t) => JSON.stringify(t.fields)));
      const hlc = { wall: Date.now(), counter: 5, node: 'peer-device' };
      const theirs: EntriesPayload = {
        entries: [
          ...ours.entries.filter((e) => e.id !== bank!.id),
          ...texts.map((t, i) => ({ id: t.id, ...sealed[i]!, hlc })),
        ],
        tombstones: [],
      };
      let told = 0;
      const merged = await vaultWriteQueue(vaultId).run(() =>
        mergeReceivedPayload(
          serializeEntriesPayload(theirs),
          store,
          new HybridClock('sync-clock'),
          () => void told++,
          Date.now() + 1_000,
        ),
      );
      expect([merged, told]).toEqual([true, 1]);
      // The screen has not reloaded: it still shows what it loaded before the merge.
      expect(session.getState().entries.map((e) => e.name)).toEqual(['mail', 'bank']);

      await actions.updateEntry(mail!.id, login('mail', 'changed here'));

      const shown = () =>
        session
          .getState()
          .entries.map((e) => [e.name, e.type === 'login' ? e.password : ''])
          .sort();
      const expected = [
        ['bank', 'changed on the peer'],
        ['mail', 'changed here'],
        ['wiki', 'pw'],
      ];
      expect(shown()).toEqual(expected);
      // The file holds the same: read again from disk.
      await actions.lock();
      await actions.unlock('a password');
      expect(shown()).toEqual(expected);
      stop();
    },
  );
});
