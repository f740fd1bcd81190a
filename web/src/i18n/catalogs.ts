// Loading and activating the message catalogs. Each language is its own chunk, fetched the first time it is needed.
import { i18n, type Messages } from '@lingui/core';
import { SOURCE_LOCALE, type Locale } from './locales';

const catalogs: Record<Locale, () => Promise<{ messages: Messages }>> = {
  en: () => import('../locales/en/messages.po'),
  de: () => import('../locales/de/messages.po'),
  es: () => import('../locales/es/messages.po'),
  fr: () => import('../locales/fr/messages.po'),
  'pt-BR': () => import('../locales/pt-BR/messages.po'),
  it: () => import('../locales/it/messages.po'),
};

/** Loads a locale's catalog and makes it the active one; every rendered text follows. */
export async function loadCatalog(locale: Locale): Promise<void> {
  const { messages } = await catalogs[locale]();
  i18n.loadAndActivate({ locale, messages });
}

let latestRequest = 0;

/**
 * Activates the locale's catalog, else English. When even English cannot be loaded, English is activated without
 * messages: every text then shows its message id, rather than the page showing nothing at all. When requests
 * overlap, the last one wins, whichever catalog arrives first.
 */
export async function activateLocale(locale: Locale): Promise<Locale> {
  const request = ++latestRequest;
  for (const candidate of locale === SOURCE_LOCALE ? [locale] : [locale, SOURCE_LOCALE]) {
    let messages: Messages;
    try {
      ({ messages } = await catalogs[candidate]());
    } catch (e) {
      console.error(`message catalog ${candidate} failed to load`, e);
      continue;
    }
    if (request === latestRequest) i18n.loadAndActivate({ locale: candidate, messages });
    return candidate;
  }
  if (request === latestRequest) i18n.loadAndActivate({ locale: SOURCE_LOCALE, messages: {} });
  return SOURCE_LOCALE;
}

/** Called with each id that the active catalog lacks; the id itself is what the page shows. */
export function onMissingMessage(listener: (missing: { id: string; locale: string }) => void): () => void {
  return i18n.on('missing', listener);
}
