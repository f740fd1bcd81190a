import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { useEffect, type ReactNode } from 'react';
import { activateLocale } from './catalogs';
import { useLanguageChoice, wantedLocale } from './language-choice';

/**
 * Loads the catalog of the preferred locale, else of the language chosen in the settings, else of the web view's
 * language, and re-renders every text when it is active. Renders nothing until a locale is active.
 */
export function LanguageProvider({ preferredLocale, children }: { preferredLocale?: string; children?: ReactNode }) {
  const choice = useLanguageChoice();
  const locale = wantedLocale(choice, preferredLocale);
  useEffect(() => {
    // The page's start may have activated it already, so the first screen was drawn with its texts.
    if (i18n.locale !== locale) void activateLocale(locale);
  }, [locale]);
  useEffect(() => {
    // The document says which language it is in, for assistive technology and the web view's own text handling.
    const mark = () => {
      if (i18n.locale) document.documentElement.lang = i18n.locale;
    };
    mark();
    return i18n.on('change', mark);
  }, []);
  return <I18nProvider i18n={i18n}>{children}</I18nProvider>;
}
