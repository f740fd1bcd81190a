// For component tests: renders inside the catalog of a locale (English by default), and, when given, the platform
// object, the vault registry and the vault session. `rerender` keeps the same surroundings.
import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { loadCatalog } from '../../i18n/catalogs';
import type { Locale } from '../../i18n/locales';
import { PlatformProvider } from '../../platform/PlatformProvider';
import type { Platform } from '../../platform/types';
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
    return <I18nProvider i18n={i18n}>{tree}</I18nProvider>;
  };
  return render(ui, { wrapper });
}
