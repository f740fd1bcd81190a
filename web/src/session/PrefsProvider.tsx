import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { usePlatform } from '../platform/PlatformProvider';
import type { Platform } from '../platform/types';
import { useSyncedSettings } from './VaultProvider';
import { useVaultRegistry } from './VaultRegistryProvider';
import { loadStoredPrefs } from './prefs-load';
import {
  defaultPrefs,
  prefFromStored,
  prefKey,
  prefNamesOf,
  PREFS,
  type PrefName,
  type Prefs,
} from '../core/prefs/prefs-table';

export interface PrefsValue {
  prefs: Prefs;
  loaded: boolean;
  update<K extends PrefName>(name: K, value: Prefs[K]): Promise<void>;
}

const PrefsContext = createContext<PrefsValue | null>(null);

const VAULT_PREFS = prefNamesOf('vault');
const SYNCED_PREFS = prefNamesOf('synced');

type WithClipboardDelay = Platform & { setClipboardClearSeconds?: (seconds: unknown) => void };

/** Loads the preferences and keeps them; sits inside `VaultProvider`. */
export function PrefsProvider({ children }: { children?: ReactNode }) {
  const platform = usePlatform() as WithClipboardDelay;
  const { storage } = platform;
  const registry = useVaultRegistry();
  const synced = useSyncedSettings();
  const [prefs, setPrefs] = useState<Prefs>(() => defaultPrefs(Date.now()));
  const [loaded, setLoaded] = useState(false);
  const loadRun = useRef(0);

  const scopeVault = registry.activeId ?? registry.vaults[0]?.id;
  const { ready, syncKey } = registry;
  const vaultCount = registry.vaults.length;

  useEffect(() => {
    const run = ++loadRun.current;
    const now = Date.now();
    const fresh = defaultPrefs(now);
    setPrefs((held) => {
      const next = { ...held };
      for (const name of VAULT_PREFS) (next as Record<string, unknown>)[name] = fresh[name];
      return next;
    });
    loadStoredPrefs(storage, { ready, vaultCount, vaultKey: syncKey }, now).then(
      (values) => {
        if (run !== loadRun.current) return;
        setPrefs((held) => ({ ...held, ...values }));
        setLoaded(true);
      },
      (e: unknown) => {
        if (run !== loadRun.current) return;
        // Not marked loaded: screens that wait for the stored values must not act on defaults taken for them.
        console.error('[prefs] preferences could not be read; using the defaults:', e);
      },
    );
    // The scope vault and the count stand for what `syncKey` answers.
  }, [storage, ready, vaultCount, scopeVault, syncKey]);

  const settings = synced.settings;
  useEffect(() => {
    const now = Date.now();
    setPrefs((held) => {
      const next = { ...held } as Record<string, unknown>;
      for (const name of SYNCED_PREFS) {
        const value = settings?.[prefKey(name)]?.value;
        next[name] = value === undefined ? PREFS[name].fallback(now) : prefFromStored(name, value, now);
      }
      return next as Prefs;
    });
  }, [settings]);

  const setSynced = synced.set;
  const update = useCallback(
    async <K extends PrefName>(name: K, value: Prefs[K]) => {
      setPrefs((held) => ({ ...held, [name]: value }));
      const key = prefKey(name);
      switch (PREFS[name].scope) {
        case 'synced':
          return setSynced(key, value);
        case 'vault':
          return storage.setMeta(syncKey(key), value);
        case 'device':
          return storage.setMeta(key, value);
      }
    },
    [setSynced, storage, syncKey],
  );

  const clipboardSeconds = prefs.clipboardClearSeconds;
  useEffect(() => {
    platform.setClipboardClearSeconds?.(clipboardSeconds);
  }, [platform, clipboardSeconds]);

  const value = useMemo(() => ({ prefs, loaded, update }), [prefs, loaded, update]);
  return <PrefsContext value={value}>{children}</PrefsContext>;
}

export function usePrefs(): PrefsValue {
  const value = useContext(PrefsContext);
  if (!value) throw new Error('usePrefs called outside PrefsProvider');
  return value;
}
