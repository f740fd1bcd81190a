// @vitest-environment node
// A first vault over the real command dispatcher, where the machine is least kind: no keyring at all, and a program
// that dies between writing a vault's pieces.
import { mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeAll, describe, expect, it, onTestFinished, vi } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../core/testing/corvane-cmd';
import { loadCatalog } from '../i18n/catalogs';
import { startDesktopSession } from './testing/desktop-session';

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the first-vault dispatcher test: no corvane-cmd at ${corvaneCmdPath}`);

// Served by subsystems the dispatcher does not have yet; answered as those commands will.
const notYetNative = new Set(['link_set_index', 'link_clear_index']);

type Host = (name: string, argsJson: string) => Promise<string>;

function serve(host: Host) {
  vi.stubGlobal('window', globalThis);
  (globalThis as unknown as { __corvaneHost: Host }).__corvaneHost = host;
}

const forward =
  (cmd: CorvaneCmd): Host =>
  (name, argsJson) =>
    notYetNative.has(name) ? Promise.resolve('{"ok":null}') : cmd.callJson(name, argsJson);

const start = startDesktopSession;

const vaultFiles = async (cmd: CorvaneCmd) =>
  (await readdir(join(cmd.dataDir, 'vaults')).catch(() => [] as string[])).filter((f) => f.endsWith('.vlt'));

suite('a first vault over the dispatcher', () => {
  const runners: CorvaneCmd[] = [];
  beforeAll(() => loadCatalog('en'));
  afterEach(async () => {
    vi.unstubAllGlobals();
    delete (globalThis as unknown as { __corvaneHost?: Host }).__corvaneHost;
    for (const cmd of runners.splice(0)) await cmd.close();
  });

  it('is created on a desktop with no keyring and no session bus', { timeout: 120_000 }, async () => {
    // The real secret store, with nothing to reach: no session bus, no display to start one from.
    const env: NodeJS.ProcessEnv = { ...process.env, CORVANE_OS_KEYRING: '1' };
    env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/corvane-test-bus';
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const cmd = await CorvaneCmd.start(undefined, env);
    runners.push(cmd);
    serve(forward(cmd));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await cmd.call('backup_creds_tier')).toBe('none');

    const { session, registry, actions, stop } = await start();
    const code = await actions.createVault('first password');
    expect(code).toMatch(/^([0-9A-Z]{5}-){5}[0-9A-Z]{5}$/);
    expect(session.getState()).toMatchObject({ hasVault: true, isLocked: false, hasPasswordSlot: true });
    expect(await vaultFiles(cmd)).toEqual([`${registry.getSnapshot().activeId}.vlt`]);
    await actions.lock();
    await actions.unlockWithRecoveryCode(code);
    expect(session.getState().isLocked).toBe(false);
    stop();
  });

  it.each([
    ['while its file is written', 'storage_write_vault'],
    ['after its file was written, before the record', 'storage_read_vault'],
  ])('killed %s leaves no vault at the next start', { timeout: 120_000 }, async (_case, fatal) => {
    const dir = await mkdtemp(join(tmpdir(), 'corvane-crash-'));
    onTestFinished(() => rm(dir, { recursive: true, force: true }));
    const cmd = await CorvaneCmd.start(dir);
    runners.push(cmd);
    // The program dies at the first `fatal` command: it and everything after it never reach native code, so no
    // rollback runs either.
    let dead = false;
    serve(async (name, argsJson) => {
      if (dead || name === fatal) {
        if (name === fatal && !dead) await forward(cmd)(name, argsJson).catch(() => {});
        dead = true;
        throw new Error('the program was killed');
      }
      return forward(cmd)(name, argsJson);
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = await start();
    await expect(first.actions.createVault('first password')).rejects.toThrow();
    first.stop();
    await cmd.close();

    // The next start, on the same data directory.
    const again = await CorvaneCmd.start(dir);
    runners.push(again);
    serve(forward(again));
    const { session, registry, stop } = await start();
    expect(registry.getSnapshot().vaults).toEqual([]);
    expect(session.getState()).toMatchObject({ hasVault: false, fileMissing: false });
    stop();
  });

  it('offers a record whose file and backup copy are both gone for removal', { timeout: 120_000 }, async () => {
    const cmd = await CorvaneCmd.start();
    runners.push(cmd);
    serve(forward(cmd));
    await cmd.call('storage_set_meta', {
      key: 'vault.registry',
      value: { vaults: [{ id: 'gone', label: '', createdAt: 1 }] },
    });
    const { session, registry, stop } = await start();
    expect(registry.getSnapshot().activeId).toBe('gone');
    expect(session.getState()).toMatchObject({ hasVault: false, fileMissing: true });
    stop();
  });
});
