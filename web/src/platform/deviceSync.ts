// The seam to the device-sync engine, and the sync key readers the shell member exposes. The engine itself (meshes,
// enrolment, status lines) is attached when it exists; until then nothing ever syncs.
import { t } from '@lingui/core/macro';
import { invoke } from './transport';
import type { DeviceSyncShell } from './types';

/** What the platform object needs of a running device-sync engine. */
export interface DeviceSyncEngine {
  /** Stops every sync mesh when sync runs for a vault other than this one, and waits for a start in progress. */
  stopSyncForOtherVault(vaultId: string | null): Promise<void>;
  stopSyncSpike(): Promise<void>;
  /** Forgets the relay and ICE settings and whatever sync keeps derived from them; absent, the keys are removed. */
  forgetRelaySettings?: () => Promise<void>;
  stopEnrollInvite(): Promise<void>;
  onSyncStatus: DeviceSyncShell['onSyncStatus'];
  onSyncEvent: DeviceSyncShell['onSyncEvent'];
  startEnrollInvite: DeviceSyncShell['startEnrollInvite'];
  startEnrollJoin: DeviceSyncShell['startEnrollJoin'];
  approveEnrollment: DeviceSyncShell['approveEnrollment'];
  getPendingEnrollApproval: DeviceSyncShell['getPendingEnrollApproval'];
}

/** The one text that says device sync is not there yet, wherever a screen meets its absence. */
export const syncUnavailableText = () => t`Device sync isn't available yet.`;

/** No engine: nothing runs, so there is nothing to stop, and enrolment cannot start. */
export const noDeviceSync: DeviceSyncEngine = {
  stopSyncForOtherVault: async () => {},
  stopSyncSpike: async () => {},
  stopEnrollInvite: async () => {},
  onSyncStatus: () => () => {},
  onSyncEvent: () => () => {},
  startEnrollInvite: () => Promise.reject(new Error(syncUnavailableText())),
  startEnrollJoin: () => Promise.reject(new Error(syncUnavailableText())),
  approveEnrollment: () => Promise.reject(new Error(syncUnavailableText())),
  getPendingEnrollApproval: () => null,
};

export const DEVICE_KEYPAIR_KEY = 'sync.deviceKeypair';
export const SIGNING_KEY_KEY = 'sync.signingKey';

type Keypair<F extends string> = Record<F, string>;

/**
 * The sync key pairs kept in the secret store, each made on first use. Concurrent first uses share one creation:
 * two would each store a key pair and one caller would be left holding a key that is no longer the device's.
 */
export function createSyncKeys() {
  const making = new Map<string, Promise<unknown>>();

  async function readOrMake<F extends string>(
    key: string,
    fields: readonly [F, F],
    make: () => Promise<Keypair<F>>,
  ): Promise<Keypair<F>> {
    const stored = await invoke('secure_get', { key });
    if (stored !== null) {
      let parsed: unknown;
      try {
        parsed = JSON.parse(stored);
      } catch {
        throw new Error(`Stored ${key} is unreadable.`);
      }
      const record = parsed as Partial<Record<F, unknown>> | null;
      if (typeof record === 'object' && record !== null && fields.every((f) => typeof record[f] === 'string'))
        return record as Keypair<F>;
    }
    const made = await make();
    await invoke('secure_set', { key, value: JSON.stringify(made) });
    return made;
  }

  function keypair<F extends string>(key: string, fields: readonly [F, F], make: () => Promise<Keypair<F>>) {
    let pending = making.get(key) as Promise<Keypair<F>> | undefined;
    if (!pending) {
      pending = readOrMake(key, fields, make).finally(() => making.delete(key));
      making.set(key, pending);
    }
    return pending;
  }

  const deviceKeypair = () =>
    keypair(DEVICE_KEYPAIR_KEY, ['privateKey', 'publicKey'], () => invoke('sync_handshake_generate_keypair'));
  const signingKeypair = () =>
    keypair(SIGNING_KEY_KEY, ['secretKey', 'publicKey'], () => invoke('sync_roster_sig_generate_key'));

  return {
    syncDevicePublicKey: async () => (await deviceKeypair()).publicKey,
    syncSigningPublicKey: async () => (await signingKeypair()).publicKey,
    signRoster: async (message: string) =>
      invoke('sync_roster_sign', { secretB64: (await signingKeypair()).secretKey, message }),
    syncAdmissionPublicKey: (password: string, saltB64: string) =>
      invoke('sync_roster_admission_public_key', { password, saltB64 }),
    syncAdmissionSign: (password: string, saltB64: string, message: string) =>
      invoke('sync_roster_admission_sign', { password, saltB64, message }),
  };
}
