import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readThemeMode } from './mode';
import { ThemeProvider, useTheme } from './ThemeProvider';

// The system's colour-scheme preference, which the test can flip as the desktop would.
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal(
    'matchMedia',
    vi.fn((media: string) => {
      expect(media).toBe('(prefers-color-scheme: dark)');
      return query;
    }),
  );
  return {
    set(next: boolean) {
      dark = next;
      act(() => listeners.forEach((listener) => listener()));
    },
  };
}

const root = document.documentElement;
const classes = () => [...root.classList].sort();

beforeEach(() => {
  root.className = '';
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

it.each([
  ['light', 'light'],
  ['dark', 'dark'],
  ['system', 'system'],
  ['blue', 'system'],
  ['', 'system'],
  [null, 'system'],
])('reads the stored mode %j as %s', (stored, mode) => {
  if (stored !== null) localStorage.setItem('vault-theme', stored);
  expect(readThemeMode(localStorage)).toBe(mode);
});

it('reads a storage that refuses access as "system"', () => {
  expect(
    readThemeMode({
      getItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
    }),
  ).toBe('system');
});

function ModeSwitch() {
  const { themeMode, setThemeMode } = useTheme();
  return (
    <button type="button" onClick={() => setThemeMode('dark')}>
      {themeMode}
    </button>
  );
}

describe('ThemeProvider', () => {
  it.each([
    ['system', false, ['theme-ready']],
    ['system', true, ['dark', 'theme-ready']],
    ['light', true, ['theme-ready']],
    ['dark', false, ['dark', 'theme-ready']],
  ])('with the mode %s on a system that prefers dark: %s, sets %j', (mode, systemDark, expected) => {
    localStorage.setItem('vault-theme', mode);
    fakeSystemScheme(systemDark);
    render(<ThemeProvider />);
    expect(classes()).toEqual(expected);
  });

  it.each([
    ['system', ['dark', 'theme-ready']],
    ['light', ['theme-ready']],
  ])('follows a live switch of the system to dark only in the mode "system" (mode %s)', (mode, expected) => {
    localStorage.setItem('vault-theme', mode);
    const system = fakeSystemScheme(false);
    render(<ThemeProvider />);
    expect(classes()).toEqual(['theme-ready']);
    system.set(true);
    expect(classes()).toEqual(expected);
  });

  it('stores a chosen mode and applies it at once', () => {
    fakeSystemScheme(false);
    render(
      <ThemeProvider>
        <ModeSwitch />
      </ThemeProvider>,
    );
    act(() => screen.getByRole('button', { name: 'system' }).click());
    expect(screen.getByRole('button').textContent).toBe('dark');
    expect(localStorage.getItem('vault-theme')).toBe('dark');
    expect(classes()).toEqual(['dark', 'theme-ready']);
  });

  it('fails outside the provider, naming the hook and the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<ModeSwitch />)).toThrow(/^useTheme called outside ThemeProvider$/);
  });
});
