import { createContext, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { applyTheme, DARK_SCHEME_QUERY, isDark, readThemeMode, THEME_STORAGE_KEY, type ThemeMode } from './mode';

interface ThemeContextValue {
  themeMode: ThemeMode;
  setThemeMode(mode: ThemeMode): void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

/** Keeps the root element's theme classes in step with the chosen mode and, for "system", the system's preference. */
export function ThemeProvider({ children }: { children?: ReactNode }) {
  const [themeMode, setMode] = useState(() => readThemeMode(localStorage));
  const [systemDark, setSystemDark] = useState(() => matchMedia(DARK_SCHEME_QUERY).matches);

  useLayoutEffect(() => {
    const query = matchMedia(DARK_SCHEME_QUERY);
    const follow = () => setSystemDark(query.matches);
    follow();
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, []);

  // Before the first paint, so a settled page never shows the other theme for a frame.
  useLayoutEffect(() => {
    applyTheme(document.documentElement, isDark(themeMode, systemDark));
  }, [themeMode, systemDark]);

  const value = useMemo<ThemeContextValue>(
    () => ({
      themeMode,
      setThemeMode: (mode) => {
        try {
          localStorage.setItem(THEME_STORAGE_KEY, mode);
        } catch {
          // Not kept across starts, but still applied now.
        }
        setMode(mode);
      },
    }),
    [themeMode],
  );

  return <ThemeContext value={value}>{children}</ThemeContext>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme called outside ThemeProvider');
  return value;
}
