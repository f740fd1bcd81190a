export { activateLocale, loadCatalog, onMissingMessage } from './catalogs';
export { LanguageProvider } from './LanguageProvider';
export { resolveLocale, SOURCE_LOCALE, SUPPORTED_LOCALES, type Locale } from './locales';
