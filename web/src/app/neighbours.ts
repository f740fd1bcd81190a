// What the main page's boot and app root start on behalf of neighbouring features that are not built yet: console
// forwarding and the off-macOS conveniences, the update checks, device sync's lock watcher and the cloud-backup
// schedule. Each is a no-op with the final signature, so the boot order and the app root stay as they will be.
import type { DesktopPlatform } from '../platform/desktop';

type Undo = () => void;
const nothing: Undo = () => {};

export function installConsoleForwarding(): void {}

/** Ctrl+W hides to the tray and Ctrl+Q quits, where the system is not macOS. */
export function hideOnCtrlShortcuts(): Undo {
  return nothing;
}

/** Tells the tray whether the page is dark, where the system is not macOS. */
export function syncTrayTheme(): Undo {
  return nothing;
}

/** Offers an available update once, 5 s after the app root has mounted. */
export function scheduleStartupUpdateCheck(_platform: DesktopPlatform): Undo {
  return nothing;
}

/** Answers the application menu's "Check for Updates…" with a forced check. */
export function listenForUpdateRequests(_platform: DesktopPlatform): Undo {
  return nothing;
}

/** Device sync's reaction to locks and unlocks (sync identity to the browser link, start and stop of sync). */
export function watchLockForSync(_platform: DesktopPlatform): Undo {
  return nothing;
}

/** Runs the cloud backups that are due; called on every `backup://tick`. */
export async function runDueBackups(_platform: DesktopPlatform): Promise<void> {}
