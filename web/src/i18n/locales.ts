/** The interface languages, in the order a wanted locale is matched against them. */
export const SUPPORTED_LOCALES = ['en', 'de', 'es', 'fr', 'pt-BR', 'it'] as const;

export type Locale = (typeof SUPPORTED_LOCALES)[number];

export const SOURCE_LOCALE: Locale = 'en';

/** The supported locale for a wanted language tag: the same tag, else the first with its primary subtag, else English. */
export function resolveLocale(wanted: string): Locale {
  const tag = wanted.toLowerCase();
  const exact = SUPPORTED_LOCALES.find((locale) => locale.toLowerCase() === tag);
  if (exact) return exact;
  const primary = tag.split('-')[0];
  return SUPPORTED_LOCALES.find((locale) => locale.toLowerCase().split('-')[0] === primary) ?? SOURCE_LOCALE;
}
