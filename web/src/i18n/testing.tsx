// For component tests: renders inside the i18n provider with a real catalog active.
import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { loadCatalog } from './catalogs';
import type { Locale } from './locales';

export async function renderInLocale(ui: ReactNode, locale: Locale = 'en') {
  await loadCatalog(locale);
  return render(<I18nProvider i18n={i18n}>{ui}</I18nProvider>);
}
