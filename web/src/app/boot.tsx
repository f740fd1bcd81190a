import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { activateLocale } from '../i18n/catalogs';
import { readLanguageChoice, wantedLocale } from '../i18n/language-choice';
import { syncNativeLanguage } from '../i18n/native-language';
import type { DesktopPlatform } from '../platform/desktop';
import { PlatformProvider } from '../platform/PlatformProvider';
import { AppRoot } from './AppRoot';
import { hideOnCtrlShortcuts, installConsoleForwarding, syncTrayTheme } from './neighbours';

/** The main page's start, in its fixed order. */
export async function boot(platform: DesktopPlatform): Promise<void> {
  const root = document.getElementById('root');
  if (!root) throw new Error('missing #root');
  installConsoleForwarding();
  // Version and self-update flag are known before the first screen is drawn. Its language's catalog loads
  // meanwhile, so that screen is drawn with its texts at once rather than empty until the catalog arrives.
  await Promise.all([platform.loadShellInfo(), activateLocale(wantedLocale(readLanguageChoice()))]);
  hideOnCtrlShortcuts();
  createRoot(root).render(
    <StrictMode>
      <PlatformProvider platform={platform}>
        <AppRoot platform={platform} />
      </PlatformProvider>
    </StrictMode>,
  );
  syncTrayTheme();
  syncNativeLanguage();
}
