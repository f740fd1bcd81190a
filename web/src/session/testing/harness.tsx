// Test-only: a vault file made without the session, and the session's provider tree over a platform object.
import { renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, vi } from 'vitest';
import {
  buildPasswordSlot,
  buildRecoverySlot,
  normalizeRecoveryCode,
  sealNewVault,
  type EntriesPayload,
  type PlainEntry,
  type VaultSlot,
} from '../../core/vault';
import { loadCatalog } from '../../i18n/catalogs';
import type { DesktopPlatform } from '../../platform/desktop';
import { PlatformProvider } from '../../platform/PlatformProvider';
import { PrefsProvider, usePrefs } from '../PrefsProvider';
import { AutoLockWatch } from '../../app/auto-lock-watch';
import { useSyncedSettings, useVault, VaultProvider } from '../VaultProvider';
import { useVaultRegistry, VaultRegistryProvider } from '../VaultRegistryProvider';
import { installNativeFake, type NativeFake } from './native-fake';

/** Texts are compared in English; the messages carry only their ids until a catalog is active. */
export const useEnglish = () => loadCatalog('en');

/**
 * Installs a fresh native fake before each test of the calling file, records the platform's lock-state changes
 * and silences the session's expected warnings. Read `fake` and `lockStates` inside the tests.
 */
export function useNativeFakeEachTest() {
  const env = { fake: undefined as unknown as NativeFake, lockStates: [] as boolean[] };
  beforeEach(() => {
    env.fake = installNativeFake();
    env.lockStates = [];
    env.fake.platform.onLockStateChange((locked) => env.lockStates.push(locked));
    for (const level of ['warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  });
  afterEach(() => env.fake.uninstall());
  return env;
}

export interface SeedOptions {
  id?: string;
  password?: string;
  recoveryCode?: string;
  entries?: PlainEntry[];
  /** Slots added after the password and recovery slots. */
  extraSlots?: VaultSlot[];
  register?: boolean;
}

/** Writes a vault file sealed with a fresh key, registers it and leaves the native slot empty. */
export async function seedVault(
  platform: DesktopPlatform,
  { id = 'v1', password = 'pw', recoveryCode, entries = [], extraSlots = [], register = true }: SeedOptions = {},
): Promise<Uint8Array> {
  const { crypto, storage } = platform;
  await crypto.generateVek();
  const slots: VaultSlot[] = [await buildPasswordSlot(crypto, password)];
  if (recoveryCode) slots.push(await buildRecoverySlot(crypto, normalizeRecoveryCode(recoveryCode)));
  slots.push(...extraSlots);
  const payload: EntriesPayload = { entries: [], tombstones: [] };
  for (const [i, entry] of entries.entries()) {
    const sealed = await crypto.encryptEntry(JSON.stringify(entry));
    payload.entries.push({
      id: `e${i + 1}`,
      ...sealed,
      hlc: { wall: 1_700_000_000_000 + i, counter: 0, node: 'seed' },
    });
  }
  const bytes = await sealNewVault(crypto, slots, payload);
  await storage.writeVaultBlob(bytes, id);
  await crypto.lock();
  if (register) {
    const held = (await storage.getMeta('vault.registry')) as { vaults: unknown[] } | undefined;
    await storage.setMeta('vault.registry', { vaults: [...(held?.vaults ?? []), { id, label: '', createdAt: 1 }] });
  }
  return bytes;
}

export function login(name: string, password = 'secret'): PlainEntry {
  return { type: 'login', name, username: `${name}-user`, password, urls: [`https://${name}.example`] } as PlainEntry;
}

/** The session's hooks inside its provider tree; resolves once the first check has finished. */
export async function mountSession(platform: DesktopPlatform, { withPrefs = false } = {}) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <PlatformProvider platform={platform}>
      <VaultRegistryProvider>
        <VaultProvider>
          {withPrefs ? (
            <PrefsProvider>
              {children}
              <AutoLockWatch />
            </PrefsProvider>
          ) : (
            children
          )}
        </VaultProvider>
      </VaultRegistryProvider>
    </PlatformProvider>
  );
  const hook = renderHook(
    () => ({
      vault: useVault(),
      registry: useVaultRegistry(),
      synced: useSyncedSettings(),
      prefs: withPrefs ? usePrefs() : undefined,
    }),
    { wrapper },
  );
  await waitFor(() => {
    if (!hook.result.current.registry.ready || !hook.result.current.vault.ready) throw new Error('not ready');
  });
  return hook;
}
