// The language chosen in the settings, kept on this device; "system" follows the web view's language.
import { useSyncExternalStore } from 'react';
import { resolveLocale, SUPPORTED_LOCALES, type Locale } from './locales';

export type LanguageChoice = Locale | 'system';

export const LANGUAGE_STORAGE_KEY = 'vault-language';

const listeners = new Set<() => void>();

export function readLanguageChoice(): LanguageChoice {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    // Storage the web view refuses reads as nothing stored.
  }
  return (SUPPORTED_LOCALES as readonly (string | null)[]).includes(stored) ? (stored as Locale) : 'system';
}

/** The locale a page shows: the preferred one, else the one chosen in the settings, else the web view's language. */
export function wantedLocale(choice: LanguageChoice, preferredLocale?: string): Locale {
  return resolveLocale(preferredLocale ?? (choice === 'system' ? navigator.language : choice));
}

/** Stores the choice and tells every language provider of the page, which then switches without a reload. */
export function setLanguageChoice(choice: LanguageChoice): void {
  try {
    if (choice === 'system') localStorage.removeItem(LANGUAGE_STORAGE_KEY);
    else localStorage.setItem(LANGUAGE_STORAGE_KEY, choice);
  } catch {
    // Not kept across starts, but still applied now.
  }
  current = choice;
  for (const listener of listeners) listener();
}

let current: LanguageChoice | undefined;

/** The choice in force: the last one set, else the stored one. */
export function currentLanguageChoice(): LanguageChoice {
  return (current ??= readLanguageChoice());
}

/** Calls `listener` after every change of the choice; answers the way to stop. */
export function onLanguageChoice(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useLanguageChoice(): LanguageChoice {
  return useSyncExternalStore(onLanguageChoice, currentLanguageChoice);
}
