// The generator panel's settings, kept in the device preference `generator`: edited here, written 400 ms after the
// last change (and at once when the panel closes), and the value generated from them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { generateSecret } from '../../core/generator/generator';
import type { GeneratorSettings } from '../../core/generator/settings';
import { usePrefs } from '../../session/PrefsProvider';

export const GENERATOR_SAVE_DELAY_MS = 400;

const CLASS_KEYS = ['lowercase', 'uppercase', 'digits', 'symbols'] as const;

function sameSettings(edited: GeneratorSettings, stored: GeneratorSettings): boolean {
  return (Object.keys(edited) as (keyof GeneratorSettings)[]).every((key) => edited[key] === stored[key]);
}

export interface GeneratorSettingsState {
  settings: GeneratorSettings;
  set<K extends keyof GeneratorSettings>(key: K, value: GeneratorSettings[K]): void;
  value: string;
  regenerate(): void;
}

export function useGeneratorSettings(): GeneratorSettingsState {
  const { prefs, loaded, update } = usePrefs();
  const stored = prefs.generator;
  const [settings, setSettings] = useState<GeneratorSettings>(stored);
  const [initialised, setInitialised] = useState(loaded);
  const [value, setValue] = useState('');
  const request = useRef(0);
  const pending = useRef<GeneratorSettings | undefined>(undefined);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const write = useRef(update);
  write.current = update;

  // Preferences that arrive after the panel opened replace the settings once, unless the user changed one first.
  useEffect(() => {
    if (!loaded || initialised) return;
    setSettings(stored);
    setInitialised(true);
  }, [loaded, initialised, stored]);

  const generate = useCallback((from: GeneratorSettings) => {
    const id = ++request.current;
    generateSecret(from).then(
      (next) => {
        if (id === request.current) setValue(next);
      },
      (e: unknown) => console.warn('[generator] no new value:', e),
    );
  }, []);

  useEffect(() => generate(settings), [generate, settings]);

  useEffect(() => {
    if (!initialised) return;
    if (sameSettings(settings, stored)) return;
    pending.current = settings;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const copy = pending.current;
      pending.current = undefined;
      if (copy) void write.current('generator', copy);
    }, GENERATOR_SAVE_DELAY_MS);
    // Left out of the dependencies: `stored` changes when this very write lands, which must not restart anything.
  }, [settings, initialised]);

  useEffect(
    () => () => {
      clearTimeout(timer.current);
      const copy = pending.current;
      pending.current = undefined;
      if (copy) void write.current('generator', copy);
    },
    [],
  );

  const set = useCallback(<K extends keyof GeneratorSettings>(key: K, next: GeneratorSettings[K]) => {
    setSettings((held) => {
      // The last character class still on cannot be turned off.
      if ((CLASS_KEYS as readonly string[]).includes(key) && next === false) {
        const others = CLASS_KEYS.filter((k) => k !== key && held[k]);
        if (others.length === 0) return held;
      }
      return { ...held, [key]: next };
    });
    setInitialised(true);
  }, []);

  const regenerate = useCallback(() => generate(settings), [generate, settings]);

  return { settings, set, value, regenerate };
}
