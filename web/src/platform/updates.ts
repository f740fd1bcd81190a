// The page side of the shell's updater: the cached update of the last check, the install progress and its
// subscribers, and the install that downloads, verifies and replaces the program, then restarts it.
import type { UpdateRecord } from './commands';
import { Listeners } from './listeners';
import type { ShellPlugins } from './shellPlugins';
import { invokeShell, listen } from './transport';
import type { PlatformUpdates } from './types';

// What the shell's check answers; the pages use only `version` and `body` (the notes).
export type { UpdateRecord };

/** The download's progress as the shell reports it. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdaterPlugin {
  /** The newer update the endpoint offers, or null. */
  check(): Promise<UpdateRecord | null>;
  /** Downloads, verifies and installs `version` (which the last check found), reporting each download event. */
  downloadAndInstall(version: string, onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export const PROGRESS_EVENT = 'updater://progress';

function isDownloadEvent(value: unknown): value is DownloadEvent {
  const event = (value as { event?: unknown } | null)?.event;
  return event === 'Started' || event === 'Progress' || event === 'Finished';
}

/** The shell's updater over the bridge; progress arrives as page events while the install call runs. */
export const updaterPlugin: UpdaterPlugin = {
  check: () => invokeShell('plugin:updater|check'),
  downloadAndInstall: async (version, onEvent) => {
    const stop = listen(PROGRESS_EVENT, (payload) => {
      if (isDownloadEvent(payload)) onEvent(payload);
    });
    try {
      await invokeShell('plugin:updater|download_and_install', { version });
    } finally {
      stop();
    }
  },
};

/** Absent: nothing running (or the last install failed); null: running, size unknown; else the fraction received. */
export type InstallProgress = number | null | undefined;

export function createUpdater(
  plugin: UpdaterPlugin,
  process: Pick<ShellPlugins['process'], 'restart'>,
): PlatformUpdates {
  let cached: UpdateRecord | undefined;
  let progress: InstallProgress;
  const subscribers = new Listeners<[InstallProgress]>();

  const setProgress = (next: InstallProgress) => {
    progress = next;
    subscribers.notify(next);
  };

  const check = async () => {
    const found = await plugin.check();
    cached = found ?? undefined;
    return found ? { version: found.version, ...(found.body ? { notes: found.body } : {}) } : null;
  };

  return {
    check,
    onProgress: (callback) => {
      const remove = subscribers.add(callback);
      callback(progress);
      return remove;
    },
    install: async () => {
      if (!cached) await check();
      const update = cached;
      if (!update) return;
      let total = 0;
      let received = 0;
      try {
        await plugin.downloadAndInstall(update.version, (e) => {
          switch (e.event) {
            case 'Started':
              total = e.data.contentLength ?? 0;
              setProgress(total > 0 ? 0 : null);
              break;
            case 'Progress':
              received += e.data.chunkLength;
              setProgress(total > 0 ? Math.min(1, received / total) : null);
              break;
            case 'Finished':
              setProgress(1);
              break;
          }
        });
      } catch (e) {
        setProgress(undefined);
        throw e;
      }
      cached = undefined;
      await process.restart();
    },
  };
}
