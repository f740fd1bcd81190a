import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import type { DesktopPlatform } from '../platform/desktop';
import { PlatformProvider } from '../platform/PlatformProvider';
import { AppRoot } from './AppRoot';
import { hideOnCtrlShortcuts, installConsoleForwarding, syncTrayTheme } from './neighbours';

/** The main page's start, in its fixed order. */
export async function boot(platform: DesktopPlatform): Promise<void> {
  const root = document.getElementById('root');
  if (!root) throw new Error('missing #root');
  installConsoleForwarding();
  // Version and self-update flag are known before the first screen is drawn.
  await platform.loadShellInfo();
  hideOnCtrlShortcuts();
  createRoot(root).render(
    <StrictMode>
      <PlatformProvider platform={platform}>
        <AppRoot platform={platform} />
      </PlatformProvider>
    </StrictMode>,
  );
  syncTrayTheme();
}
