// The device-sync engine the platform object's shell forwards to: the enrolment control and the sync session side
// by side, with the stops that concern both.
import { t } from '@lingui/core/macro';
import type { DeviceSyncEngine } from '../../platform/deviceSync';
import type { EnrollControl, EnrollInviteOptions, EnrollJoinOptions } from './enroll-control';
import type { SyncEvent, SyncFeed } from './feed';

/** What the engine needs of the sync session. */
export interface SyncSessionControl {
  /** Stops sync when it runs for a vault other than this one, and waits for queued merges. */
  switchVault(vaultId: string | null): Promise<void>;
  stopSync(): void | Promise<void>;
}

export const noSyncSession: SyncSessionControl = {
  switchVault: async () => {},
  stopSync: () => {},
};

export function createDeviceSyncEngine(options: {
  feed: SyncFeed;
  enroll: EnrollControl;
  session?: SyncSessionControl;
}): DeviceSyncEngine {
  const { feed, enroll } = options;
  const session = options.session ?? noSyncSession;
  return {
    async stopSyncForOtherVault(vaultId) {
      enroll.stopForOtherVault(vaultId);
      await session.switchVault(vaultId);
    },
    async stopSyncSpike() {
      enroll.stopEnrollment();
      await session.stopSync();
      feed.report(t`disconnected`);
    },
    stopEnrollInvite: () => enroll.stopEnrollInvite(),
    onSyncStatus: (callback) => feed.onStatus(callback),
    onSyncEvent: (callback) => feed.onEvent(callback as (event: SyncEvent) => void),
    startEnrollInvite: (options) => enroll.startEnrollInvite(options as EnrollInviteOptions),
    startEnrollJoin: (options) => enroll.startEnrollJoin(options as EnrollJoinOptions),
    approveEnrollment: (approved) => enroll.approveEnrollment(approved === true),
    getPendingEnrollApproval: () => enroll.getPendingEnrollApproval(),
  };
}
