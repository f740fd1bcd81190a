// Where a vault's sync group lives in the meta store, and which vault sync and enrolment work for.
import type { PlatformStorage } from '../../platform/types';
import { checkRoster, type SyncGroup } from './roster';

export const SYNC_GROUP_KEY = 'sync.group';
export const SYNC_RELAY_KEY = 'sync.relay';
export const SYNC_ICE_URL_KEY = 'sync.iceUrl';
export const SYNC_LAST_SYNCED_KEY = 'sync.lastSyncedAt';

type Meta = Pick<PlatformStorage, 'getMeta' | 'setMeta' | 'removeMeta'>;

export const groupKeyOf = (vaultId: string): string => `${SYNC_GROUP_KEY}:${vaultId}`;

/** The vault's group, or nothing when it has none or what is stored does not read as one. */
export async function readSyncGroup(storage: Meta, vaultId: string): Promise<SyncGroup | undefined> {
  const value = (await storage.getMeta(groupKeyOf(vaultId))) as { groupKey?: unknown; roster?: unknown } | undefined;
  if (typeof value !== 'object' || value === null || typeof value.groupKey !== 'string' || value.groupKey === '')
    return undefined;
  try {
    return { groupKey: value.groupKey, roster: checkRoster(value.roster) };
  } catch {
    return undefined;
  }
}

export function writeSyncGroup(storage: Meta, vaultId: string, group: SyncGroup): Promise<void> {
  return storage.setMeta(groupKeyOf(vaultId), { groupKey: group.groupKey, roster: checkRoster(group.roster) });
}

/** The meta value `active-vault`, or the only registered vault when there is exactly one. */
export async function activeVaultId(storage: Pick<PlatformStorage, 'getMeta'>): Promise<string | null> {
  const active = await storage.getMeta('active-vault');
  if (typeof active === 'string' && active !== '') return active;
  const registry = (await storage.getMeta('vault.registry')) as { vaults?: unknown } | undefined;
  const vaults = Array.isArray(registry?.vaults) ? (registry.vaults as Array<{ id?: unknown }>) : [];
  return vaults.length === 1 && typeof vaults[0]?.id === 'string' ? vaults[0].id : null;
}
