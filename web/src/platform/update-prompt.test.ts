import { i18n } from '@lingui/core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCatalog } from '../i18n/catalogs';
import { createDesktopPlatform } from './desktop';
import type { ShellPlugins } from './shellPlugins';
import { emitNativeEvent, installFakeBridge } from './testing/fakeBridge';
import { listenForUpdateRequests, runUpdateCheck, scheduleStartupUpdateCheck } from './update-prompt';
import type { UpdateRecord, UpdaterPlugin } from './updates';

const record = (version: string): UpdateRecord => ({
  version,
  currentVersion: '1.0.0',
  date: null,
  body: null,
  rawJson: {},
});

// The main page as the prompt sees it: the real platform object over a fake bridge with a meta store, a shell
// updater that offers `offered`, and dialogs that answer `accept`.
async function setup({
  offered = '1.2.3' as string | null,
  accept = false,
  meta = {} as Record<string, unknown>,
  selfUpdatable = true,
} = {}) {
  const store = new Map(Object.entries(meta));
  const bridge = installFakeBridge({
    self_updatable: selfUpdatable,
    storage_get_meta: ({ key }) => store.get(key as string) ?? null,
    storage_set_meta: ({ key, value }) => void store.set(key as string, value),
  });
  const updater = {
    check: vi.fn(async () => (offered ? record(offered) : null)),
    downloadAndInstall: vi.fn(async () => {}),
  } satisfies UpdaterPlugin;
  const steps: string[] = [];
  const plugins = {
    dialog: {
      save: vi.fn(async () => null),
      message: vi.fn(
        async (message: string, { title }: { title: string }) => void steps.push(`message ${title}: ${message}`),
      ),
      ask: vi.fn(async (message: string, o: { title: string; okLabel: string; cancelLabel: string }) => {
        steps.push(`ask ${o.title}: ${message} [${o.okLabel}|${o.cancelLabel}]`);
        return accept;
      }),
    },
    app: { version: vi.fn(async () => '1.0.0') },
    event: {
      emit: vi.fn(async (name: string, payload: unknown) => void steps.push(`emit ${name} ${JSON.stringify(payload)}`)),
    },
    process: { restart: vi.fn(async () => void steps.push('restart')) },
  } satisfies Partial<ShellPlugins>;
  const platform = createDesktopPlatform({ plugins: plugins as unknown as ShellPlugins, updater });
  await platform.loadShellInfo();
  updater.downloadAndInstall.mockImplementation(async () => void steps.push('install'));
  return { platform, plugins, updater, steps, store, bridge };
}

const offer =
  'ask Update Corvane: Corvane 1.2.3 is available. Updating downloads it and restarts the app. Your vault is not touched. [Update now|Later]';

beforeEach(() => {
  // No catalog active: the English texts stand in.
  i18n.activate('');
});

afterEach(() => {
  delete window.__corvaneHost;
  vi.useRealTimers();
});

describe('runUpdateCheck', () => {
  it.each<
    [string, { offered: string | null; accept?: boolean; meta?: Record<string, unknown> }, boolean, string[], unknown]
  >([
    ['no update at start: silent', { offered: null }, false, [], undefined],
    [
      'no update on request: says so',
      { offered: null },
      true,
      ['message Corvane is up to date: You are running the latest version (1.0.0).'],
      undefined,
    ],
    [
      'a dismissed version at start: silent',
      { offered: '1.2.3', meta: { 'updates.dismissedVersion': '1.2.3' } },
      false,
      [],
      '1.2.3',
    ],
    [
      'a dismissed version on request: offered again',
      { offered: '1.2.3', meta: { 'updates.dismissedVersion': '1.2.3' } },
      true,
      [offer],
      '1.2.3',
    ],
    [
      'an older dismissal: offered',
      { offered: '1.2.3', meta: { 'updates.dismissedVersion': '1.2.2' } },
      false,
      [offer],
      '1.2.3',
    ],
    ['"Later": the version is dismissed', { offered: '1.2.3' }, false, [offer], '1.2.3'],
    [
      '"Update now": to the about section, then install and restart',
      { offered: '1.2.3', accept: true },
      false,
      [offer, 'emit navigate {"href":"/settings?tab=about"}', 'install', 'restart'],
      undefined,
    ],
  ])('%s', async (_case, options, force, steps, dismissed) => {
    const s = await setup(options);
    await runUpdateCheck(s.platform, force, s.plugins);
    expect(s.steps).toEqual(steps);
    expect(s.store.get('updates.dismissedVersion')).toBe(dismissed);
  });

  it('a copy the package manager updates: the menu says so and checks nothing; the start-up check is silent', async () => {
    const s = await setup({ offered: '1.2.3', selfUpdatable: false });
    const log = vi.spyOn(console, 'info').mockImplementation(() => {});
    await runUpdateCheck(s.platform, false, s.plugins);
    expect(s.steps).toEqual([]);
    await runUpdateCheck(s.platform, true, s.plugins);
    expect(s.steps).toEqual([
      "message Corvane: This copy of Corvane is kept up to date by your system's package manager. Updating your system updates Corvane with it.",
    ]);
    expect(s.updater.check).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledTimes(1);
    log.mockRestore();
  });

  it('"Later" at start is remembered; the menu offers the version again', async () => {
    const s = await setup({ offered: '1.2.3' });
    await runUpdateCheck(s.platform, false, s.plugins);
    await runUpdateCheck(s.platform, false, s.plugins);
    await runUpdateCheck(s.platform, true, s.plugins);
    expect(s.steps).toEqual([offer, offer]);
  });

  it('uses the active catalog', async () => {
    await loadCatalog('de');
    const s = await setup({ offered: null });
    await runUpdateCheck(s.platform, true, s.plugins);
    expect(s.steps).toEqual(['message Corvane ist auf dem neuesten Stand: Du verwendest die neueste Version (1.0.0).']);
  });
});

it('the start-up check runs once, 5 s after mounting, and not after unmounting', async () => {
  vi.useFakeTimers();
  const s = await setup({ offered: '1.2.3' });
  scheduleStartupUpdateCheck(s.platform, s.plugins);
  await vi.advanceTimersByTimeAsync(4999);
  expect(s.updater.check).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(1);
  expect(s.updater.check).toHaveBeenCalledTimes(1);
  expect(s.steps).toEqual([offer]);

  const undo = scheduleStartupUpdateCheck(s.platform, s.plugins);
  undo();
  await vi.advanceTimersByTimeAsync(10_000);
  expect(s.updater.check).toHaveBeenCalledTimes(1);
});

it.each([
  ['the first page', '', 1],
  ['a page loaded again after a lock', '?renewed', 0],
  ['the setup screen', '?screen=setup', 1],
])('the start-up check on %s', async (_case, search, checks) => {
  vi.useFakeTimers();
  const s = await setup({ offered: '1.2.3' });
  scheduleStartupUpdateCheck(s.platform, s.plugins, search);
  await vi.advanceTimersByTimeAsync(10_000);
  expect(s.updater.check).toHaveBeenCalledTimes(checks);
});

it('a failed start-up check is silent', async () => {
  vi.useFakeTimers();
  const s = await setup();
  s.updater.check.mockRejectedValue(new Error('request failed: offline'));
  scheduleStartupUpdateCheck(s.platform, s.plugins);
  await vi.advanceTimersByTimeAsync(5000);
  expect(s.updater.check).toHaveBeenCalledTimes(1);
  expect(s.steps).toEqual([]);
});

it('the menu request runs a forced check and shows a failure', async () => {
  const s = await setup({ offered: null });
  const stop = listenForUpdateRequests(s.platform, s.plugins);
  emitNativeEvent('check-for-updates', null);
  await vi.waitFor(() => expect(s.steps).toHaveLength(1));
  expect(s.steps[0]).toBe('message Corvane is up to date: You are running the latest version (1.0.0).');

  s.updater.check.mockRejectedValue(new Error('update record: not JSON'));
  emitNativeEvent('check-for-updates', null);
  await vi.waitFor(() => expect(s.steps).toHaveLength(2));
  expect(s.steps[1]).toBe('message Update check failed: update record: not JSON');

  stop();
  emitNativeEvent('check-for-updates', null);
  await new Promise((r) => setTimeout(r, 20));
  expect(s.updater.check).toHaveBeenCalledTimes(2);
});
