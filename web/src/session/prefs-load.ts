// Reading the device- and vault-scoped preferences from the meta store, moving a single vault's values from the
// bare keys of older versions to keys with the vault suffix.
import type { PlatformStorage } from '../platform/types';
import {
  PER_VAULT_PREF_KEYS,
  prefFromStored,
  prefKey,
  prefNamesOf,
  type PrefName,
  type Prefs,
} from '../core/prefs/prefs-table';

export interface PrefsScope {
  /** The registry has been read. */
  ready: boolean;
  vaultCount: number;
  /** The key with the suffix of the vault used for vault scope (bare when there is none). */
  vaultKey(key: string): string;
}

type Store = Pick<PlatformStorage, 'getMeta' | 'setMeta' | 'removeMeta'>;

async function readVaultScoped(storage: Store, scope: PrefsScope, key: string): Promise<unknown> {
  const scoped = scope.vaultKey(key);
  const value = await storage.getMeta(scoped);
  if (value !== undefined || !scope.ready || scope.vaultCount !== 1 || scoped === key) return value;
  const bare = await storage.getMeta(key);
  if (bare === undefined) return undefined;
  try {
    await storage.setMeta(scoped, bare);
  } catch (e) {
    // The bare key stays, so the move is tried again at the next load.
    console.warn(`[prefs] ${key} not moved to its vault:`, e);
    return bare;
  }
  await storage.removeMeta(key).catch(() => {});
  return bare;
}

/** The device- and vault-scoped values; the synced preference comes from the open vault instead. */
export async function loadStoredPrefs(storage: Store, scope: PrefsScope, now: number): Promise<Partial<Prefs>> {
  if (scope.ready && scope.vaultCount > 1) {
    await Promise.all(PER_VAULT_PREF_KEYS.map((key) => storage.removeMeta(key).catch(() => {})));
  }
  const device = prefNamesOf('device');
  const vault = prefNamesOf('vault');
  const values = await Promise.all([
    ...device.map((name) => storage.getMeta(prefKey(name))),
    ...vault.map((name) => readVaultScoped(storage, scope, prefKey(name))),
  ]);
  const out: Record<string, unknown> = {};
  [...device, ...vault].forEach((name: PrefName, i) => {
    out[name] = prefFromStored(name, values[i], now);
  });
  return out as Partial<Prefs>;
}
