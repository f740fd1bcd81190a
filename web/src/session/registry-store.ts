// The registry of vaults and the in-memory selection of the active one, outside React so that the vault session can
// read the selection a registry write has just made without waiting for a render.
import { readableOpenError } from '../platform/readable-errors';
import type { Platform } from '../platform/types';
import { parseVaultRegistry, VAULT_REGISTRY_KEY, vaultScopedKey, type VaultRecord } from './registry';

export interface RegistrySnapshot {
  ready: boolean;
  vaults: readonly VaultRecord[];
  activeId: string | undefined;
  /** Why the registry could not be read, in words for the screen; the system's text went to the log. */
  loadError?: string | undefined;
}

export class VaultRegistryStore {
  private snapshot: RegistrySnapshot;
  private readonly listeners = new Set<() => void>();
  private readonly platform: Pick<Platform, 'storage' | 'shell'>;

  constructor(platform: Pick<Platform, 'storage' | 'shell'>, initialActiveId?: string) {
    this.platform = platform;
    this.snapshot = { ready: false, vaults: [], activeId: initialActiveId };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly getSnapshot = (): RegistrySnapshot => this.snapshot;

  private set(patch: Partial<RegistrySnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  /** The key scoped to the selected vault, else to the first registered one, else the bare key. */
  readonly syncKey = (key: string): string => {
    const { activeId, vaults } = this.snapshot;
    const id = activeId ?? vaults[0]?.id;
    return id === undefined ? key : vaultScopedKey(key, id);
  };

  readonly refresh = async (): Promise<void> => {
    const { storage, shell } = this.platform;
    let registry: ReturnType<typeof parseVaultRegistry>;
    let storedId: string | null | undefined;
    try {
      registry = parseVaultRegistry(await storage.getMeta(VAULT_REGISTRY_KEY));
      storedId = await shell.getActiveVault();
    } catch (e) {
      this.set({ loadError: readableOpenError(e instanceof Error ? e.message : String(e)) });
      throw e;
    }
    const has = (id: string | null | undefined) => id != null && registry.vaults.some((v) => v.id === id);
    const current = this.snapshot.activeId;
    let activeId: string | undefined;
    if (current !== undefined) activeId = current;
    else if (has(storedId)) activeId = storedId!;
    else if (registry.vaults.length === 1) activeId = registry.vaults[0]!.id;
    this.set({ vaults: registry.vaults, activeId, ready: true, loadError: undefined });
  };

  readonly selectVault = (id: string): void => {
    this.set({ activeId: id });
  };

  readonly clearSelection = (): void => {
    this.set({ activeId: undefined });
  };

  private async write(vaults: VaultRecord[], activeId: string | undefined): Promise<void> {
    await this.platform.storage.setMeta(VAULT_REGISTRY_KEY, { vaults });
    this.set({ vaults, activeId });
  }

  /** A fresh vault id that no record has yet; nothing is written. */
  readonly newId = (): string => {
    const id = globalThis.crypto.randomUUID();
    if (this.snapshot.vaults.some((v) => v.id === id)) throw new Error(`vault id already registered: ${id}`);
    return id;
  };

  /** Appends, writes and selects a record; `id` names a vault whose file was written before its record. */
  readonly createRecord = async (label = '', id: string = this.newId()): Promise<string> => {
    if (this.snapshot.vaults.some((v) => v.id === id)) throw new Error(`vault id already registered: ${id}`);
    await this.write([...this.snapshot.vaults, { id, label, createdAt: Date.now() }], id);
    return id;
  };

  readonly rename = async (label: string): Promise<void> => {
    const { activeId, vaults } = this.snapshot;
    if (activeId === undefined) return;
    await this.write(
      vaults.map((v) => (v.id === activeId ? { ...v, label } : v)),
      activeId,
    );
  };

  readonly dropActiveRecord = async (): Promise<void> => {
    const { activeId } = this.snapshot;
    if (activeId === undefined) return;
    await this.dropRecord(activeId);
  };

  /** Removes one record; the selection is cleared when it named that record. */
  readonly dropRecord = async (id: string): Promise<void> => {
    const { activeId, vaults } = this.snapshot;
    await this.write(
      vaults.filter((v) => v.id !== id),
      activeId === id ? undefined : activeId,
    );
  };
}
