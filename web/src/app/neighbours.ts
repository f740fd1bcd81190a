// What the main page's boot and app root start on behalf of neighbouring features: console forwarding, the off-macOS
// conveniences and the update checks (in the platform layer), device sync's lock watcher and the cloud-backup
// schedule. Those not built yet are no-ops with the final signature, so the boot order and the app root stay as
// they will be.
import type { DesktopPlatform } from '../platform/desktop';

export { installConsoleForwarding } from '../platform/console-forwarding';
export { hideOnCtrlShortcuts, syncTrayTheme } from '../platform/desktop-conveniences';
export { listenForUpdateRequests, scheduleStartupUpdateCheck } from '../platform/update-prompt';
/** Device sync's reaction to locks and unlocks (sync identity to the browser link, start and stop of sync). */
export { watchLockForSync } from '../features/sync/page-sync';

/** Runs the cloud backups that are due; called on every `backup://tick`. */
export async function runDueBackups(_platform: DesktopPlatform): Promise<void> {}
