// The theme mode and how it becomes the root element's classes.

export const THEME_MODES = ['light', 'dark', 'system'] as const;
export type ThemeMode = (typeof THEME_MODES)[number];

export const THEME_STORAGE_KEY = 'vault-theme';
export const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)';

/** The stored mode; anything else, or nothing, is "system". */
export function readThemeMode(storage: Pick<Storage, 'getItem'>): ThemeMode {
  let stored: string | null = null;
  try {
    stored = storage.getItem(THEME_STORAGE_KEY);
  } catch {
    // Storage the web view refuses reads as nothing stored.
  }
  return (THEME_MODES as readonly (string | null)[]).includes(stored) ? (stored as ThemeMode) : 'system';
}

export function isDark(mode: ThemeMode, systemPrefersDark: boolean): boolean {
  return mode === 'dark' || (mode === 'system' && systemPrefersDark);
}

/** `dark` exactly when the effective theme is dark, and `theme-ready`, which ends the anti-flash background. */
export function applyTheme(root: HTMLElement, dark: boolean): void {
  root.classList.toggle('dark', dark);
  root.classList.add('theme-ready');
}
