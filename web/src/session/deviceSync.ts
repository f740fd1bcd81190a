// Device sync as the vault session reaches it: the sync-group actions built from the session's own operations, and
// the lookup of a registered vault that already belongs to the group of a pairing code. The sync feature provides
// both; a session made without it has no groups: nothing is ever signed and the group actions fail with one
// message, so a join started from the setup screens ends as a failed join.
import { syncUnavailableText } from '../platform/deviceSync';
import type { EntriesPayload, HybridClock } from '../core/vault';
import type { Platform } from '../platform/types';
import type { VaultRecord, VaultBoundStorage } from './registry';
import type { DecodedVault } from './vault-read';

export interface JoinMethod {
  kind: 'password';
  password: string;
}

/** What device sync gets of the vault session. */
export interface SyncGroupDeps {
  platform: Pick<Platform, 'shell' | 'storage'>;
  storage: VaultBoundStorage;
  syncKey(key: string): string;
  ensureClock(): Promise<HybridClock>;
  rotateDeviceId(): Promise<void>;
  readDecodedBlob(): Promise<DecodedVault>;
  unlock(password: string, vaultId?: string): Promise<void>;
  readEntriesPayload(): Promise<EntriesPayload>;
}

export interface SyncGroupActions {
  /** Starts an invite and answers its pairing code. */
  inviteDevice(relayUrl: string, iceUrl?: string | null, password?: string | null): Promise<string>;
  joinGroup(code: string, method: JoinMethod): Promise<void>;
  removeDevice(id: string): Promise<void>;
  /** Signs this device's roster record when it is unsigned and a signing key exists. */
  ensureOwnEntrySigned(): Promise<void>;
}

/** The sync feature as the session takes it. */
export interface DeviceSyncModule {
  createSyncGroup(deps: SyncGroupDeps): SyncGroupActions;
  /** The registered vault that already belongs to the sync group named by the pairing code, if any. */
  findVaultOfPairingCode(
    code: string,
    vaults: readonly VaultRecord[],
    storage: Pick<VaultBoundStorage, 'getMeta'>,
  ): Promise<string | null>;
}

export { syncUnavailableText };

export const noDeviceSyncModule: DeviceSyncModule = {
  createSyncGroup() {
    const unavailable = () => Promise.reject(new Error(syncUnavailableText()));
    return {
      inviteDevice: unavailable,
      joinGroup: unavailable,
      removeDevice: unavailable,
      // Without sync groups there is no roster record to sign.
      ensureOwnEntrySigned: async () => {},
    };
  },
  findVaultOfPairingCode: async () => null,
};
