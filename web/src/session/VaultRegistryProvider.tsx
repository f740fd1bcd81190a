import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { usePlatform } from '../platform/PlatformProvider';
import type { VaultRecord } from './registry';
import { VaultRegistryStore } from './registry-store';

export interface VaultRegistryValue {
  ready: boolean;
  vaults: readonly VaultRecord[];
  activeId: string | undefined;
  loadError?: string | undefined;
  syncKey(key: string): string;
  selectVault(id: string): void;
  clearSelection(): void;
  /** `id` names a vault whose file was written before its record; a new id otherwise. */
  createRecord(label?: string, id?: string): Promise<string>;
  rename(label: string): Promise<void>;
  dropActiveRecord(): Promise<void>;
  refresh(): Promise<void>;
}

const RegistryStoreContext = createContext<VaultRegistryStore | null>(null);

/** The store itself, for the vault session, which must see a selection as soon as it is made. */
export function useVaultRegistryStore(): VaultRegistryStore | null {
  return useContext(RegistryStoreContext);
}

export function VaultRegistryProvider({
  children,
  initialActiveId,
}: {
  children?: ReactNode;
  initialActiveId?: string;
}) {
  const platform = usePlatform();
  const [store] = useState(() => new VaultRegistryStore(platform, initialActiveId));
  useEffect(() => {
    store.refresh().catch((e: unknown) => console.error('[vault] could not read the vault registry:', e));
  }, [store]);
  return <RegistryStoreContext value={store}>{children}</RegistryStoreContext>;
}

const nothing = async () => {};

const outside: VaultRegistryValue = {
  ready: true,
  vaults: [],
  activeId: undefined,
  syncKey: (key) => key,
  selectVault: () => {},
  clearSelection: () => {},
  createRecord: async () => '',
  rename: nothing,
  dropActiveRecord: nothing,
  refresh: nothing,
};

const noStore = () => () => {};

export function useVaultRegistry(): VaultRegistryValue {
  const store = useContext(RegistryStoreContext);
  const snapshot = useSyncExternalStore(store?.subscribe ?? noStore, () => store?.getSnapshot());
  return useMemo(() => {
    if (!store || !snapshot) return outside;
    return {
      ...snapshot,
      syncKey: store.syncKey,
      selectVault: store.selectVault,
      clearSelection: store.clearSelection,
      createRecord: store.createRecord,
      rename: store.rename,
      dropActiveRecord: store.dropActiveRecord,
      refresh: store.refresh,
    };
  }, [store, snapshot]);
}
