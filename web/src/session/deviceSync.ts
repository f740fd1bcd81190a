// Device sync as the vault session reaches it: the sync-group actions built from the session's own operations, and
// the lookup of a registered vault that already belongs to the group of a pairing code. Device sync is not built
// yet: nothing is ever signed, no pairing code is understood, and the group actions fail with one message, so a
// join started from the setup screens ends as a failed join.
import { syncUnavailableText } from '../platform/deviceSync';
import type { EntriesPayload, HybridClock } from '../core/vault';
import type { VaultRecord, VaultBoundStorage } from './registry';
import type { DecodedVault } from './vault-read';

export interface JoinMethod {
  kind: 'password';
  password: string;
}

/** What device sync gets of the vault session. */
export interface SyncGroupDeps {
  storage: VaultBoundStorage;
  syncKey(key: string): string;
  ensureClock(): Promise<HybridClock>;
  rotateDeviceId(): Promise<void>;
  readDecodedBlob(): Promise<DecodedVault>;
  unlock(password: string, vaultId?: string): Promise<void>;
  readEntriesPayload(): Promise<EntriesPayload>;
}

export interface SyncGroupActions {
  inviteDevice(...args: unknown[]): Promise<unknown>;
  joinGroup(code: string, method: JoinMethod): Promise<void>;
  removeDevice(...args: unknown[]): Promise<unknown>;
  /** Signs this device's roster record when it is unsigned and a signing key exists. */
  ensureOwnEntrySigned(): Promise<void>;
}

export { syncUnavailableText };

export function createSyncGroup(_deps: SyncGroupDeps): SyncGroupActions {
  const unavailable = () => Promise.reject(new Error(syncUnavailableText()));
  return {
    inviteDevice: unavailable,
    joinGroup: unavailable,
    removeDevice: unavailable,
    // Without sync groups there is no roster record to sign.
    ensureOwnEntrySigned: async () => {},
  };
}

/** The registered vault that already belongs to the sync group named by the pairing code, if any. */
export async function findVaultOfPairingCode(
  _code: string,
  _vaults: readonly VaultRecord[],
  _storage: VaultBoundStorage,
): Promise<string | null> {
  return null;
}
