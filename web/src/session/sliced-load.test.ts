// @vitest-environment node
// An unlock reads the vault's entries in slices that give the main thread back. Over the real command dispatcher:
// a lock between two slices leaves nothing of the vault behind, and an edit asked for meanwhile waits for the whole
// vault, so its save keeps every entry.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../core/testing/corvane-cmd';
import { loadCatalog } from '../i18n/catalogs';
import { createDesktopPlatform } from '../platform/desktop';
import { bindActions } from './actions';
import { VaultRegistryStore } from './registry-store';
import { login } from './testing/harness';
import { VaultSession } from './vault-session';

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the sliced load test: no corvane-cmd at ${corvaneCmdPath}`);

const notYetNative = new Set(['backup_creds_remove']);
const ENTRIES = 30;
const PASSWORD = 'sliced password';

suite('a vault loaded in slices', () => {
  let cmd: CorvaneCmd;
  // Each test's own hook into the slices: called at every yield, the load waits for what it answers.
  let onYield: (count: number) => Promise<void> | void = () => {};
  let yields = 0;
  let session: VaultSession;
  let stop: () => void;

  const found = async (query: string) =>
    (
      JSON.parse(await cmd.callJson('spotlight_search', JSON.stringify({ query, limit: 50 }))) as {
        ok: { name: string }[];
      }
    ).ok.map((m) => m.name);
  const names = () => session.getState().entries.map((e) => e.name);
  const all = Array.from({ length: ENTRIES }, (_, i) => `site${i}`);

  beforeAll(async () => {
    await loadCatalog('en');
    cmd = await CorvaneCmd.start();
    vi.stubGlobal('window', globalThis);
    (globalThis as unknown as Window).__corvaneHost = async (name, argsJson) =>
      notYetNative.has(name) ? '{"ok":null}' : cmd.callJson(name, argsJson);
    const platform = createDesktopPlatform({ userAgent: () => 'X11; Linux' });
    const registry = new VaultRegistryStore(platform);
    // A slice a step, and a yield the test steers: no real time passes.
    session = new VaultSession(platform, registry, undefined, {
      budgetMs: 0,
      now: () => 0,
      yieldNow: () => Promise.resolve(onYield(++yields)),
    });
    stop = session.start();
    await registry.refresh();
    await vi.waitFor(() => expect(session.getState().ready).toBe(true));
    const actions = bindActions(session);
    await actions.createVault(PASSWORD, 'Sliced');
    await actions.importEntries(all.map((name) => login(name)));
    await actions.lock();
  }, 300_000);
  afterAll(async () => {
    stop?.();
    vi.unstubAllGlobals();
    delete (globalThis as unknown as Window).__corvaneHost;
    await cmd?.close();
  });

  // Steps of a load: a check and a read of each record, then its autofill record.
  it.each([
    { at: 'checking the records', lockAt: 3 },
    { at: 'reading the entries', lockAt: ENTRIES + 5 },
    { at: 'building the autofill index', lockAt: 2 * ENTRIES + 5 },
  ])(
    'a lock while $at leaves nothing, and the next unlock opens every entry',
    { timeout: 120_000 },
    async ({ lockAt }) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const actions = bindActions(session);
      yields = 0;
      onYield = (count) => (count === lockAt ? actions.lock() : undefined);
      await actions.unlock(PASSWORD);
      expect(yields).toBe(lockAt);
      expect(session.getState()).toMatchObject({ isLocked: true, entries: [] });
      expect(session.entriesState().entries).toEqual([]);
      expect(session.engine().heldTexts()).toBe(0);
      expect(await session.platform.crypto.isLocked()).toBe(true);
      expect(await found('site')).toEqual([]);

      onYield = () => {};
      await actions.unlock(PASSWORD);
      expect(session.getState().isLocked).toBe(false);
      expect(names()).toEqual(all);
      expect((await found('site')).length).toBe(ENTRIES);
      await actions.lock();
    },
  );

  it(
    'an entry added while the load runs waits for every entry, and its save keeps them all',
    { timeout: 120_000 },
    async () => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const actions = bindActions(session);
      let added: Promise<void> | undefined;
      let loadedWhenAdded: number | undefined;
      yields = 0;
      onYield = (count) => {
        if (count !== 2) return;
        added = actions.addEntry(login('late')).then(() => {
          loadedWhenAdded = session.entriesState().entries.length;
        });
      };
      await actions.unlock(PASSWORD);
      await added;
      onYield = () => {};
      expect(loadedWhenAdded).toBe(ENTRIES + 1);
      expect(names()).toEqual([...all, 'late']);
      // The file holds them all.
      await actions.lock();
      await actions.unlock(PASSWORD);
      expect(names()).toEqual([...all, 'late']);
      await actions.deleteEntry(session.getState().entries.at(-1)!.id);
      await actions.lock();
    },
  );
});
