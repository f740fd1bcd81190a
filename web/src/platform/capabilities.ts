// Which page features each target offers. Rows keyed by family give one value per family; rows keyed by target give
// one per target. The desktop column is the one this program uses.
import { usePlatform } from './PlatformProvider';
import type { Platform } from './types';

export type Target = Platform['target'];
export type Family = 'extension' | 'mobile' | 'desktop';
export type InputMode = 'pointer' | 'touch';

export const TARGET_FAMILY = {
  chromium: 'extension',
  firefox: 'extension',
  android: 'mobile',
  ios: 'mobile',
  desktop: 'desktop',
} as const satisfies Record<Target, Family>;

export const INPUT_MODE = {
  chromium: 'pointer',
  firefox: 'pointer',
  android: 'touch',
  ios: 'touch',
  desktop: 'pointer',
} as const satisfies Record<Target, InputMode>;

type Row = boolean | { byFamily: Record<Family, boolean> } | { byTarget: Record<Target, boolean> };

const family = (extension: boolean, mobile: boolean, desktop: boolean) => ({
  byFamily: { extension, mobile, desktop },
});
const target = (chromium: boolean, firefox: boolean, android: boolean, ios: boolean, desktop: boolean) => ({
  byTarget: { chromium, firefox, android, ios, desktop },
});

export const CAPABILITIES = {
  popOut: family(true, false, false),
  cameraScan: family(false, true, false),
  cloudBackup: family(true, true, true),
  securityKeys: target(true, false, false, false, false),
  webauthnUnlock: target(true, true, false, false, false),
  saveCapture: target(true, true, true, false, false),
  autofillToggle: target(true, true, false, false, false),
  webauthnNeedsWindow: target(false, true, false, false, false),
  passkeyProviderToggle: target(true, true, false, false, false),
  credentialExchange: target(false, false, false, true, false),
  filePickerAcceptFilter: family(true, false, true),
  biometricPasscodeFallback: target(false, false, false, true, false),
  lockOnScreenLock: family(true, false, false),
  perVaultSync: family(true, false, false),
} as const satisfies Record<string, Row>;

export type Capability = keyof typeof CAPABILITIES;

export function capabilityFor(name: Capability, on: Target): boolean {
  const row: Row = CAPABILITIES[name];
  if (typeof row === 'boolean') return row;
  if ('byTarget' in row) return row.byTarget[on];
  return row.byFamily[TARGET_FAMILY[on]];
}

export function useCapability(name: Capability): boolean {
  return capabilityFor(name, usePlatform().target);
}

export function useInputMode(): InputMode {
  return INPUT_MODE[usePlatform().target];
}
