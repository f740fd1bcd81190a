import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultGeneratorSettings, type GeneratorSettings } from '../../core/generator/settings';
import { useGeneratorSettings } from './use-generator-settings';

// The preferences as the panel sees them: not yet loaded, then loaded with a stored value.
const prefs = vi.hoisted(() => ({
  current: { loaded: false, generator: undefined as unknown, update: (() => Promise.resolve()) as unknown },
}));
vi.mock('../../session/PrefsProvider', () => ({
  usePrefs: () => ({
    prefs: { generator: prefs.current.generator },
    loaded: prefs.current.loaded,
    update: prefs.current.update,
  }),
}));

const stored: GeneratorSettings = { ...defaultGeneratorSettings, length: 40, digits: false };

beforeEach(() => {
  prefs.current = { loaded: false, generator: { ...defaultGeneratorSettings }, update: vi.fn(async () => {}) };
});

describe('useGeneratorSettings', () => {
  it('takes the stored settings once the preferences arrive', async () => {
    const { result, rerender } = renderHook(() => useGeneratorSettings());
    await waitFor(() => expect(result.current.value).toHaveLength(20));
    prefs.current = { ...prefs.current, loaded: true, generator: stored };
    rerender();
    await waitFor(() => expect(result.current.value).toMatch(/^[^0-9]{40}$/));
    expect(result.current.settings).toEqual(stored);
    expect(prefs.current.update).not.toHaveBeenCalled();
  });

  it('keeps what the user changed before the preferences arrived', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { result, rerender } = renderHook(() => useGeneratorSettings());
      act(() => result.current.set('length', 12));
      prefs.current = { ...prefs.current, loaded: true, generator: stored };
      rerender();
      expect(result.current.settings.length).toBe(12);
      expect(result.current.settings.digits).toBe(true);
      act(() => vi.advanceTimersByTime(400));
      expect(prefs.current.update).toHaveBeenCalledTimes(1);
      expect(prefs.current.update).toHaveBeenCalledWith('generator', { ...defaultGeneratorSettings, length: 12 });
    } finally {
      vi.useRealTimers();
    }
  });

  it('refuses to turn off the last class still on', () => {
    const { result } = renderHook(() => useGeneratorSettings());
    for (const key of ['lowercase', 'uppercase', 'symbols'] as const) act(() => result.current.set(key, false));
    act(() => result.current.set('digits', false));
    expect(result.current.settings).toMatchObject({ lowercase: false, uppercase: false, symbols: false, digits: true });
  });

  it('writes a pending change at once when the panel closes', () => {
    prefs.current.loaded = true;
    const { result, unmount } = renderHook(() => useGeneratorSettings());
    act(() => result.current.set('words', 7));
    expect(prefs.current.update).not.toHaveBeenCalled();
    unmount();
    expect(prefs.current.update).toHaveBeenCalledWith('generator', { ...defaultGeneratorSettings, words: 7 });
  });
});
