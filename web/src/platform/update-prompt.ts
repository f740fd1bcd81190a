// Offering updates: once shortly after start (unless the user turned that version down), and on every "Check for
// Updates…" from the application menu, which also says when there is nothing new.
import { i18n } from '@lingui/core';
import { msg } from '@lingui/core/macro';
import type { DesktopPlatform } from './desktop';
import { shellPlugins, type ShellPlugins } from './shellPlugins';
import { isRenewedPage } from './renewed-page';
import { listen } from './transport';

export const DISMISSED_VERSION_KEY = 'updates.dismissedVersion';
export const STARTUP_CHECK_DELAY_MS = 5000;
export const CHECK_FOR_UPDATES_EVENT = 'check-for-updates';

type Plugins = Pick<ShellPlugins, 'dialog' | 'app' | 'event'>;
type Undo = () => void;

const messages = {
  upToDateTitle: msg`Corvane is up to date`,
  upToDate: msg({ message: 'You are running the latest version ({version}).' }),
  offerTitle: msg`Update Corvane`,
  offer: msg({
    message: 'Corvane {version} is available. Updating downloads it and restarts the app. Your vault is not touched.',
  }),
  updateNow: msg`Update now`,
  later: msg`Later`,
  managed: msg({
    message:
      "This copy of Corvane is kept up to date by your system's package manager. Updating your system updates Corvane with it.",
  }),
  failedTitle: msg`Update check failed`,
};

// A check can start before any catalog has loaded: then the English texts are used.
const english: Record<keyof typeof messages, string> = {
  upToDateTitle: 'Corvane is up to date',
  upToDate: 'You are running the latest version ({version}).',
  offerTitle: 'Update Corvane',
  offer: 'Corvane {version} is available. Updating downloads it and restarts the app. Your vault is not touched.',
  updateNow: 'Update now',
  later: 'Later',
  managed:
    "This copy of Corvane is kept up to date by your system's package manager. Updating your system updates Corvane with it.",
  failedTitle: 'Update check failed',
};

function text(key: keyof typeof messages, values: Record<string, string> = {}): string {
  if (i18n.locale) return i18n._(messages[key].id, values);
  return english[key].replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
}

/** The prompt flow: check, then tell (forced) or offer (unless dismissed), then update on "Update now". */
export async function runUpdateCheck(
  platform: DesktopPlatform,
  force = false,
  plugins: Plugins = shellPlugins,
): Promise<void> {
  const updates = platform.shell.updates;
  if (!updates) {
    // Asked for from the menu: say where updates come from rather than nothing at all.
    if (force) {
      console.info('[updates] check asked for; this copy is updated by the system package manager');
      await plugins.dialog.message(text('managed'), { title: platform.shell.appName, kind: 'info' });
    }
    return;
  }
  const update = await updates.check();
  if (!update) {
    if (!force) return;
    const version = await plugins.app.version();
    await plugins.dialog.message(text('upToDate', { version }), { title: text('upToDateTitle'), kind: 'info' });
    return;
  }
  if (!force && (await platform.storage.getMeta(DISMISSED_VERSION_KEY)) === update.version) return;
  const accepted = await plugins.dialog.ask(text('offer', { version: update.version }), {
    title: text('offerTitle'),
    kind: 'info',
    okLabel: text('updateNow'),
    cancelLabel: text('later'),
  });
  if (!accepted) {
    await platform.storage.setMeta(DISMISSED_VERSION_KEY, update.version);
    return;
  }
  // The about section shows the download's progress.
  await plugins.event.emit('navigate', { href: '/settings?tab=about' });
  await updates.install();
}

/** Offers an available update once, 5 s after the app root has mounted; failures stay silent. */
export function scheduleStartupUpdateCheck(
  platform: DesktopPlatform,
  plugins: Plugins = shellPlugins,
  search: string = location.search,
): Undo {
  // A page loaded again after a lock: the program's start, and its check, were before.
  if (isRenewedPage(search)) return () => {};
  const timer = setTimeout(() => {
    if (!platform.shell.updates) return;
    runUpdateCheck(platform, false, plugins).catch(() => {});
  }, STARTUP_CHECK_DELAY_MS);
  return () => clearTimeout(timer);
}

/** Answers the application menu's "Check for Updates…" with a forced check; a failure is shown. */
export function listenForUpdateRequests(platform: DesktopPlatform, plugins: Plugins = shellPlugins): Undo {
  return listen(CHECK_FOR_UPDATES_EVENT, () => {
    runUpdateCheck(platform, true, plugins).catch((e: unknown) => {
      const message = e instanceof Error ? e.message : String(e);
      plugins.dialog.message(message, { title: text('failedTitle'), kind: 'error' }).catch(() => {});
    });
  });
}
