// Page feature flags: built-in values, and per-device overrides of the one flag that may be overridden. The roster
// flags are read by device sync straight from the built-in values, so nothing here changes them.

export const FLAG_DEFAULTS = {
  rosterRequireSignatures: false,
  rosterRequireAdmission: false,
  rotateVaultSecret: false,
} as const satisfies Record<string, boolean>;

export type FlagName = keyof typeof FLAG_DEFAULTS;

export const OVERRIDABLE_FLAGS = ['rotateVaultSecret'] as const satisfies readonly FlagName[];
export type OverridableFlag = (typeof OVERRIDABLE_FLAGS)[number];

export const FIXED_FLAGS = ['rosterRequireSignatures', 'rosterRequireAdmission'] as const satisfies readonly FlagName[];

export const FLAG_OVERRIDES_KEY = 'dev.flagOverrides';

export type FlagOverrides = Readonly<Partial<Record<OverridableFlag, boolean>>>;

let overrides: FlagOverrides = {};
const subscribers = new Set<() => void>();

function replace(next: FlagOverrides): FlagOverrides {
  overrides = next;
  for (const callback of [...subscribers]) callback();
  return overrides;
}

const isOverridable = (name: string): name is OverridableFlag =>
  (OVERRIDABLE_FLAGS as readonly string[]).includes(name);

export function getFlag(name: FlagName): boolean {
  const override = isOverridable(name) ? overrides[name] : undefined;
  return override ?? FLAG_DEFAULTS[name];
}

export function getFlagOverrides(): FlagOverrides {
  return overrides;
}

export function setFlagOverride(name: OverridableFlag, value: boolean): FlagOverrides {
  return replace({ ...overrides, [name]: value });
}

export function clearFlagOverrides(): FlagOverrides {
  return replace({});
}

/** Keeps only boolean values of overridable flags; a value that is not an object changes nothing. */
export function loadFlagOverrides(stored: unknown): void {
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return;
  const next: Partial<Record<OverridableFlag, boolean>> = {};
  for (const [name, value] of Object.entries(stored))
    if (isOverridable(name) && typeof value === 'boolean') next[name] = value;
  replace(next);
}

export function subscribeFlags(callback: () => void): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

let dialogOpener: (() => void) | undefined;

/** The dialog host registers itself; the remover only removes its own registration. */
export function registerFeatureFlagsDialog(open: () => void): () => void {
  dialogOpener = open;
  return () => {
    if (dialogOpener === open) dialogOpener = undefined;
  };
}

/** Opens the dialog when its host is mounted. */
export function openFeatureFlagsDialog(): boolean {
  if (!dialogOpener) return false;
  dialogOpener();
  return true;
}
