// Enrolment as the main page runs it: over the page's own bridge, its sync keys and the relay mesh, reporting on the
// page's sync feed. The sync engine takes it so that stopping sync, or moving to another vault, stops it too.
import type { DesktopPlatform } from '../../platform/desktop';
import type { DeviceSyncEngine } from '../../platform/deviceSync';
import { createSyncWasm } from './bridge';
import { createEnrollControl, type EnrollInviteOptions, type EnrollJoinOptions } from './enroll-control';
import type { SyncFeed } from './feed';
import { createSyncKeyStore } from './keys';
import { joinMesh as relayJoinMesh } from './mesh';
import type { JoinMesh } from './peer-channel';
import type { EnrolmentControl } from './sync-session';

/** Enrolment's shell functions, and what the sync engine stops it with. */
export type PageEnrolment = EnrolmentControl &
  Pick<
    DeviceSyncEngine,
    'stopEnrollInvite' | 'startEnrollInvite' | 'startEnrollJoin' | 'approveEnrollment' | 'getPendingEnrollApproval'
  > & { stopForOtherVault(vaultId: string | null): void };

export function createPageEnrolment(
  platform: Pick<DesktopPlatform, 'storage'>,
  feed: SyncFeed,
  joinMesh: JoinMesh = relayJoinMesh,
): PageEnrolment {
  const keys = createSyncKeyStore();
  const control = createEnrollControl({
    wasm: createSyncWasm(),
    feed,
    deviceKeypair: () => keys.deviceKeypair(),
    joinMesh,
    storage: platform.storage,
  });
  return {
    rejectPendingApproval: () => control.rejectPendingApproval(),
    stopEnrollment: () => control.stopEnrollment(),
    stopForOtherVault: (vaultId) => control.stopForOtherVault(vaultId),
    stopEnrollInvite: () => control.stopEnrollInvite(),
    startEnrollInvite: (options) => control.startEnrollInvite(options as EnrollInviteOptions),
    startEnrollJoin: (options) => control.startEnrollJoin(options as EnrollJoinOptions),
    approveEnrollment: (approved) => control.approveEnrollment(approved === true),
    getPendingEnrollApproval: () => control.getPendingEnrollApproval(),
  };
}
