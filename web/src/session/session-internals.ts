// What the lifecycle actions (create, delete, credentials) use of the vault session, and no more: they never see the
// session's store, its listeners or its entry actions.
import type { EntriesState, VaultEngine } from '../core/vault';
import type { Platform } from '../platform/types';
import type { VaultBoundStorage } from './registry';
import type { VaultRegistryStore } from './registry-store';
import type { VaultState } from './types';
import type { DecodedVault } from './vault-read';

export interface SessionInternals {
  readonly platform: Pick<Platform, 'crypto' | 'storage' | 'shell' | 'backupCreds'>;
  readonly registry: Pick<VaultRegistryStore, 'getSnapshot' | 'newId' | 'createRecord' | 'dropRecord'>;
  getState(): Pick<VaultState, 'isLocked'>;
  /** Clears the error shown before an action starts. */
  setState(patch: Pick<Partial<VaultState>, 'error'>): void;
  entriesState(): EntriesState;
  activeId(): string | undefined;
  storage(): VaultBoundStorage;
  readDecodedBlob(): Promise<DecodedVault>;
  /** Reads the file for its slots; answers what it read, or nothing when that failed. */
  refreshSlotMetadata(): Promise<DecodedVault | undefined>;
  /**
   * Reads and decrypts the entries, and adopts them unless the vault was locked meanwhile. `inside`: called from a
   * task already running through `exclusive`.
   */
  loadAndAdopt(inside?: boolean): Promise<void>;
  /** The state of a vault just made: no entries, open. */
  adoptNewVault(): void;
  /** Seals every entry again after a rotation of the vault key. */
  engine(): Pick<VaultEngine, 'sealAll'>;
  lock(options?: { auto?: boolean; continues?: boolean }): Promise<void>;
  /** Locks the native key after a failure, so the slot is never left filled while the screen shows "locked". */
  lockAfterFailure(): Promise<void>;
  /** Runs a task that rewrites the vault file after every entry write queued before it. */
  exclusive<T>(task: () => Promise<T>): Promise<T>;
  /** Makes a first check in progress stop applying results. */
  supersedeCheck(): void;
}
