// The password generator's settings as the preference `pref.generator` keeps them, and how a stored value of any
// shape is made complete.

export type GeneratorMode = 'password' | 'passphrase' | 'pin';

export interface GeneratorSettings {
  mode: GeneratorMode;
  length: number;
  lowercase: boolean;
  uppercase: boolean;
  digits: boolean;
  symbols: boolean;
  avoidAmbiguous: boolean;
  symbolSet: string;
  words: number;
  separator: string;
  capitalize: boolean;
  wordNumber: boolean;
  pinLength: number;
}

export const DEFAULT_SYMBOL_SET = '!@#$%^&*()_+-=[]{}|;:,.<>?';

export const defaultGeneratorSettings: Readonly<GeneratorSettings> = Object.freeze({
  mode: 'password',
  length: 20,
  lowercase: true,
  uppercase: true,
  digits: true,
  symbols: true,
  avoidAmbiguous: false,
  symbolSet: DEFAULT_SYMBOL_SET,
  words: 5,
  separator: '-',
  capitalize: false,
  wordNumber: false,
  pinLength: 6,
});

export const GENERATOR_BOUNDS = {
  length: [8, 128],
  words: [3, 12],
  pinLength: [4, 12],
} as const satisfies Record<string, readonly [number, number]>;

const MODES: readonly string[] = ['password', 'passphrase', 'pin'];
const SWITCHES = ['lowercase', 'uppercase', 'digits', 'symbols', 'avoidAmbiguous', 'capitalize', 'wordNumber'] as const;

/** Rounds halves up and clamps; anything but a finite number is `fallback`. */
export function boundedCount(value: unknown, [low, high]: readonly [number, number], fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(high, Math.max(low, Math.floor(value + 0.5)));
}

export function normalizeGeneratorSettings(value: unknown): GeneratorSettings {
  const d = defaultGeneratorSettings;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { ...d };
  const v = value as Record<string, unknown>;
  const out: GeneratorSettings = {
    ...d,
    mode: typeof v.mode === 'string' && MODES.includes(v.mode) ? (v.mode as GeneratorMode) : 'password',
    length: boundedCount(v.length, GENERATOR_BOUNDS.length, d.length),
    words: boundedCount(v.words, GENERATOR_BOUNDS.words, d.words),
    pinLength: boundedCount(v.pinLength, GENERATOR_BOUNDS.pinLength, d.pinLength),
    symbolSet: typeof v.symbolSet === 'string' && v.symbolSet.trim() !== '' ? v.symbolSet : DEFAULT_SYMBOL_SET,
    // Cut by code points: three code units could end inside a surrogate pair.
    separator: typeof v.separator === 'string' ? Array.from(v.separator).slice(0, 3).join('') : '-',
  };
  for (const key of SWITCHES) out[key] = typeof v[key] === 'boolean' ? v[key] : d[key];
  if (!out.lowercase && !out.uppercase && !out.digits && !out.symbols) out.lowercase = true;
  return out;
}
