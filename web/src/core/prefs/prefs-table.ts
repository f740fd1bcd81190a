// The sixteen preferences: where each is kept, its default, and which stored values are taken as they are.
import { defaultGeneratorSettings, normalizeGeneratorSettings, type GeneratorSettings } from '../generator/settings';
import { isAliasConfig, type AliasConfig } from './alias-config';
import { freshReviewNudge, normalizeReviewNudge, type ReviewNudge } from './review-nudge';

/** `device`: one value per installation; `vault`: one per vault (key with the vault suffix); `synced`: a setting
 * of the open vault's entries payload, shared with its other devices. */
export type PrefScope = 'device' | 'vault' | 'synced';

export interface PrefSpec<T> {
  scope: PrefScope;
  fallback(now: number): T;
  /** The value a stored one stands for, or undefined when the default applies. */
  read(stored: unknown, now: number): T | undefined;
}

function pref<T>(scope: PrefScope, fallback: (now: number) => T, read: PrefSpec<T>['read']): PrefSpec<T> {
  return { scope, fallback, read };
}

const when =
  <T>(test: (v: unknown) => v is T) =>
  (v: unknown): T | undefined =>
    test(v) ? v : undefined;
const isNumber = (v: unknown): v is number => typeof v === 'number';
const isBoolean = (v: unknown): v is boolean => typeof v === 'boolean';
const isList = (v: unknown): v is unknown[] => Array.isArray(v);

export const PREFS = {
  autoLockMinutes: pref('device', () => 15, when(isNumber)),
  breachCheckEnabled: pref('device', () => false, when(isBoolean)),
  clipboardClearSeconds: pref('device', () => 30, when(isNumber)),
  offerToSave: pref('device', () => true, when(isBoolean)),
  autofillEnabled: pref('device', () => true, when(isBoolean)),
  neverSaveSites: pref<unknown[]>('device', () => [], when(isList)),
  biometricAutoPrompt: pref('vault', () => false, when(isBoolean)),
  biometricPasscodeFallback: pref('vault', () => false, when(isBoolean)),
  autofillQuickType: pref('device', () => false, when(isBoolean)),
  passkeyProviderEnabled: pref('device', () => false, when(isBoolean)),
  lockOnScreenLock: pref('device', () => true, when(isBoolean)),
  /** null until the user opens or folds the overview: then it follows the vault's size. */
  statsCollapsed: pref<boolean | null>('device', () => null, when(isBoolean)),
  autostartPromptDismissed: pref('device', () => false, when(isBoolean)),
  generator: pref<GeneratorSettings>('device', () => ({ ...defaultGeneratorSettings }), normalizeGeneratorSettings),
  aliasProvider: pref<AliasConfig | null>('synced', () => null, when(isAliasConfig)),
  reviewNudge: pref<ReviewNudge>('device', freshReviewNudge, normalizeReviewNudge),
} as const satisfies Record<string, PrefSpec<unknown>>;

export type PrefName = keyof typeof PREFS;
export type Prefs = { [K in PrefName]: ReturnType<(typeof PREFS)[K]['fallback']> };

export const PREF_NAMES = Object.keys(PREFS) as PrefName[];

export function prefKey(name: PrefName): string {
  return `pref.${name}`;
}

export function prefNamesOf(scope: PrefScope): PrefName[] {
  return PREF_NAMES.filter((name) => PREFS[name].scope === scope);
}

/** The keys of the vault-scoped preferences, without their vault suffix. */
export const PER_VAULT_PREF_KEYS: readonly string[] = prefNamesOf('vault').map(prefKey);

export function defaultPrefs(now: number): Prefs {
  const out: Record<string, unknown> = {};
  for (const name of PREF_NAMES) out[name] = PREFS[name].fallback(now);
  return out as Prefs;
}

/** The stored value when the table takes it, else the default. */
export function prefFromStored<K extends PrefName>(name: K, stored: unknown, now: number): Prefs[K] {
  const pref = PREFS[name] as PrefSpec<Prefs[K]>;
  return pref.read(stored, now) ?? pref.fallback(now);
}
