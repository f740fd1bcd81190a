// The vault registry's data: which vaults this installation has, how their meta keys are scoped, and a storage
// object bound to one of them.
import { t } from '@lingui/core/macro';
import type { PlatformStorage } from '../platform/types';
import type { JsonText } from '../core/encoding/json-text';
import type { OpenEntriesHow, PagesPayload } from '../core/vault/platform-api';

export const VAULT_REGISTRY_KEY = 'vault.registry';

/** The vault file native storage uses when a call names no vault. */
export const UNREGISTERED_VAULT_ID = 'default';

export interface VaultRecord {
  id: string;
  label: string;
  createdAt: number;
}

export interface VaultRegistry {
  vaults: VaultRecord[];
}

/** The per-vault keys of device sync, removed when the vault is deleted. */
export const vaultSyncMetaKeys = [
  'sync.group',
  'sync.lastSyncedAt',
  'sync.deviceId',
  'sync.deviceKeypair',
  'sync.signingKey',
] as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Anything but `{vaults: [well-formed records]}` reads as no vaults; unknown fields are dropped. */
export function parseVaultRegistry(value: unknown): VaultRegistry {
  if (!isRecord(value) || !Array.isArray(value.vaults)) return { vaults: [] };
  const vaults: VaultRecord[] = [];
  for (const r of value.vaults) {
    if (
      !isRecord(r) ||
      typeof r.id !== 'string' ||
      r.id === '' ||
      typeof r.label !== 'string' ||
      typeof r.createdAt !== 'number'
    ) {
      return { vaults: [] };
    }
    vaults.push({ id: r.id, label: r.label, createdAt: r.createdAt });
  }
  return { vaults };
}

export function vaultScopedKey(key: string, vaultId: string): string {
  return `${key}:${vaultId}`;
}

/** The trimmed label, or "Vault n" with n counted from 1 by the record's place in the registry. */
export function vaultDisplayLabel(label: string, index: number): string {
  const trimmed = label.trim();
  if (trimmed !== '') return trimmed;
  const n = index + 1;
  return t`Vault ${n}`;
}

/** The storage member with every vault call bound to one vault; an explicit id still wins. */
export interface VaultBoundStorage {
  readonly vaultId: string | undefined;
  hasVaultHandle(vaultId?: string): Promise<boolean>;
  readVaultBlob(vaultId?: string): Promise<Uint8Array>;
  readVaultHead?: (vaultId?: string) => Promise<{ head: Uint8Array; rest: number }>;
  writeVaultBlob(bytes: Uint8Array, vaultId?: string): Promise<void>;
  restoreVaultFromBackup(vaultId?: string): Promise<boolean>;
  readVaultBackup(vaultId?: string): Promise<Uint8Array | null>;
  writeVaultEntries?: (payload: PagesPayload | JsonText, vaultId?: string) => Promise<void>;
  openVaultEntries?: (iv: Uint8Array, vaultId?: string, how?: OpenEntriesHow) => Promise<unknown>;
  deleteVaultBlob(vaultId: string): Promise<void>;
  getMeta: PlatformStorage['getMeta'];
  setMeta: PlatformStorage['setMeta'];
  removeMeta: PlatformStorage['removeMeta'];
  subscribeMeta: PlatformStorage['subscribeMeta'];
}

export function bindVaultStorage(storage: PlatformStorage, boundId: string | undefined): VaultBoundStorage {
  // With neither id the argument is left out, and native storage uses "default" (or, for the existence test,
  // asks whether any vault file exists).
  const pick = (vaultId: string | undefined) => vaultId ?? boundId;
  return {
    vaultId: boundId,
    hasVaultHandle: (vaultId) => storage.hasVaultHandle(pick(vaultId)),
    readVaultBlob: (vaultId) => storage.readVaultBlob(pick(vaultId)),
    ...(storage.readVaultHead && {
      readVaultHead: (vaultId?: string) => storage.readVaultHead!(pick(vaultId)),
    }),
    writeVaultBlob: (bytes, vaultId) => storage.writeVaultBlob(bytes, pick(vaultId)),
    restoreVaultFromBackup: (vaultId) => storage.restoreVaultFromBackup(pick(vaultId)),
    readVaultBackup: (vaultId) => storage.readVaultBackup(pick(vaultId)),
    ...(storage.writeVaultEntries && {
      writeVaultEntries: (payload: PagesPayload | JsonText, vaultId?: string) =>
        storage.writeVaultEntries!(payload, pick(vaultId)),
    }),
    ...(storage.openVaultEntries && {
      openVaultEntries: (iv: Uint8Array, vaultId?: string, how?: OpenEntriesHow) =>
        storage.openVaultEntries!(iv, pick(vaultId), how),
    }),
    deleteVaultBlob: (vaultId) => storage.deleteVaultBlob(vaultId),
    getMeta: (key) => storage.getMeta(key),
    setMeta: (key, value) => storage.setMeta(key, value),
    removeMeta: (key) => storage.removeMeta(key),
    subscribeMeta: (key, callback) => storage.subscribeMeta(key, callback),
  };
}
