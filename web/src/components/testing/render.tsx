// For component tests: renders inside the catalog of a locale (English by default), and, when given, the platform
// object, the vault registry and the vault session. `rerender` keeps the same surroundings. `sessionWrapper` gives
// the providers a screen of the main page sits in, for `render` and `renderHook`.
import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { loadCatalog } from '../../i18n/catalogs';
import type { Locale } from '../../i18n/locales';
import { PlatformProvider } from '../../platform/PlatformProvider';
import type { Platform } from '../../platform/types';
import type { DeviceSyncModule } from '../../session/deviceSync';
import { ToastProvider } from '../ToastProvider';
import { PrefsProvider } from '../../session/PrefsProvider';
import { VaultProvider } from '../../session/VaultProvider';
import { VaultRegistryProvider } from '../../session/VaultRegistryProvider';

export interface RenderOptions {
  locale?: Locale;
  platform?: Platform;
  /** The registry and session providers around the screen (needs `platform`). */
  session?: boolean;
}

export async function renderScreen(ui: ReactNode, { locale = 'en', platform, session = false }: RenderOptions = {}) {
  await loadCatalog(locale);
  const wrapper = ({ children }: { children: ReactNode }) => {
    let tree = children;
    if (session)
      tree = (
        <VaultRegistryProvider>
          <VaultProvider>{tree}</VaultProvider>
        </VaultRegistryProvider>
      );
    if (platform) tree = <PlatformProvider platform={platform}>{tree}</PlatformProvider>;
    return (
      <I18nProvider i18n={i18n}>
        <ToastProvider>{tree}</ToastProvider>
      </I18nProvider>
    );
  };
  return render(ui, { wrapper });
}

export interface SessionWrapperOptions {
  /** The vault the registry starts on. */
  activeId?: string;
  /** The preferences provider inside the session (default true). */
  prefs?: boolean;
  /** The message catalog around everything (default true; hooks without texts go without). */
  messages?: boolean;
  /** The sync feature's group actions for the session. */
  deviceSync?: DeviceSyncModule;
}

export function sessionWrapper(
  platform: Platform,
  { activeId, prefs = true, messages = true, deviceSync }: SessionWrapperOptions = {},
) {
  return function SessionWrapper({ children }: { children?: ReactNode }) {
    const tree = (
      <PlatformProvider platform={platform}>
        <VaultRegistryProvider {...(activeId === undefined ? {} : { initialActiveId: activeId })}>
          <VaultProvider {...(deviceSync ? { deviceSync } : {})}>
            {prefs ? <PrefsProvider>{children}</PrefsProvider> : children}
          </VaultProvider>
        </VaultRegistryProvider>
      </PlatformProvider>
    );
    return messages ? <I18nProvider i18n={i18n}>{tree}</I18nProvider> : tree;
  };
}
