import { afterEach, describe, expect, it, vi } from 'vitest';
import { emitNativeEvent, installFakeBridge } from './testing/fakeBridge';
import { createUpdater, updaterPlugin, type DownloadEvent, type UpdateRecord, type UpdaterPlugin } from './updates';

afterEach(() => {
  delete window.__corvaneHost;
});

const record = (version: string, body: string | null = 'Faster unlock.'): UpdateRecord => ({
  version,
  currentVersion: '0.10.0',
  date: null,
  body,
  rawJson: {},
});

const started = (contentLength: number | null): DownloadEvent => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const finished: DownloadEvent = { event: 'Finished' };

// A shell updater that answers `found` and plays `events` during the install, then ends with `outcome`.
function fakePlugin(found: UpdateRecord | null, events: DownloadEvent[] = [], outcome?: Error) {
  const plugin = {
    check: vi.fn(async () => found),
    downloadAndInstall: vi.fn(async (_version: string, onEvent: (e: DownloadEvent) => void) => {
      for (const e of events) onEvent(e);
      if (outcome) throw outcome;
    }),
  } satisfies UpdaterPlugin;
  const restart = vi.fn(async () => {});
  const updater = createUpdater(plugin, { restart });
  const seen: unknown[] = [];
  updater.onProgress((p) => seen.push(p));
  return { plugin, restart, updater, seen };
}

describe('install', () => {
  it.each<[string, DownloadEvent[], Error | undefined, unknown[], boolean]>([
    [
      'a download of known size',
      [started(100), chunk(40), chunk(60), finished],
      undefined,
      [undefined, 0, 0.4, 1, 1],
      true,
    ],
    [
      'a download without a length',
      [started(null), chunk(10), chunk(10), finished],
      undefined,
      [undefined, null, null, null, 1],
      true,
    ],
    ['more bytes than announced', [started(10), chunk(30), finished], undefined, [undefined, 0, 1, 1], true],
    [
      'a failure after 40 %',
      [started(100), chunk(40)],
      new Error('signature: the package does not match its signature'),
      [undefined, 0, 0.4, undefined],
      false,
    ],
  ])('%s', async (_case, events, failure, progress, restarts) => {
    const { plugin, restart, updater, seen } = fakePlugin(record('1.2.3'), events, failure);
    await updater.check();
    const install = updater.install();
    if (failure) await expect(install).rejects.toThrow(failure.message);
    else await install;
    expect(seen).toEqual(progress);
    expect(plugin.downloadAndInstall).toHaveBeenCalledWith('1.2.3', expect.any(Function));
    expect(restart).toHaveBeenCalledTimes(restarts ? 1 : 0);
  });

  it('checks first when nothing is cached, and does nothing without an update', async () => {
    const none = fakePlugin(null);
    await none.updater.install();
    expect(none.plugin.check).toHaveBeenCalledTimes(1);
    expect(none.plugin.downloadAndInstall).not.toHaveBeenCalled();
    expect(none.restart).not.toHaveBeenCalled();

    const some = fakePlugin(record('1.2.3'), [finished]);
    await some.updater.install();
    expect(some.plugin.check).toHaveBeenCalledTimes(1);
    expect(some.restart).toHaveBeenCalledTimes(1);
    // The installed update is dropped: a second install asks again.
    await some.updater.install();
    expect(some.plugin.check).toHaveBeenCalledTimes(2);
  });

  it('tells a late subscriber the current progress at once', async () => {
    const { updater } = fakePlugin(record('1.2.3'), [started(null), chunk(5)], new Error('network down'));
    let late: unknown = 'not called';
    const install = updater.install().catch(() => {});
    await install;
    updater.onProgress((p) => (late = p));
    expect(late).toBeUndefined();
  });
});

it.each<[string, UpdateRecord | null, unknown]>([
  ['an update with notes', record('1.2.3'), { version: '1.2.3', notes: 'Faster unlock.' }],
  ['an update without notes', record('1.2.3', null), { version: '1.2.3' }],
  ['no update', null, null],
])('check answers %s', async (_case, found, answer) => {
  expect(await fakePlugin(found).updater.check()).toEqual(answer);
});

it('the shell updater reports the progress events sent during the install call', async () => {
  const bridge = installFakeBridge({
    'plugin:updater|check': record('1.2.3'),
    'plugin:updater|download_and_install': () => {
      emitNativeEvent('updater://progress', { event: 'Started', data: { contentLength: 8 } });
      emitNativeEvent('updater://progress', { event: 'Progress', data: { chunkLength: 8 } });
      emitNativeEvent('updater://progress', { event: 'Finished' });
      return null;
    },
  });
  const events: DownloadEvent[] = [];
  expect(await updaterPlugin.check()).toEqual(record('1.2.3'));
  await updaterPlugin.downloadAndInstall('1.2.3', (e) => events.push(e));
  expect(events).toEqual([started(8), chunk(8), finished]);
  expect(bridge.calls.at(-1)).toEqual({ cmd: 'plugin:updater|download_and_install', args: { version: '1.2.3' } });
  // Listening ends with the call.
  emitNativeEvent('updater://progress', { event: 'Finished' });
  expect(events).toHaveLength(3);
});
