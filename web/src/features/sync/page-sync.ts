// Device sync as the main page runs it: one sync session per platform object, over the page's own bridge, the relay
// mesh and the linked browsers, handed to the platform object as its device-sync engine. Enrolment attaches itself
// here when it runs, so that stopping sync also stops it.
import { createPayloadStore } from '../../core/vault';
import type { DesktopPlatform } from '../../platform/desktop';
import { noDeviceSync, type DeviceSyncEngine } from '../../platform/deviceSync';
import { bindVaultStorage } from '../../session/registry';
import { readDecodedVault } from '../../session/vault-read';
import { createSyncWasm } from './bridge';
import { syncFeed, type SyncFeed } from './feed';
import { createSyncKeyStore } from './keys';
import { browserLinkPeerSource, joinMesh } from './mesh';
import { createPageEnrolment } from './page-enrolment';
import type { JoinMesh, PeerSource } from './peer-channel';
import { createSyncSession, type EnrolmentControl, type SyncSession } from './sync-session';

/** What enrolment gives the engine: its shell functions, and how sync stops it. */
export type EnrolmentFunctions = EnrolmentControl &
  Pick<
    DeviceSyncEngine,
    'stopEnrollInvite' | 'startEnrollInvite' | 'startEnrollJoin' | 'approveEnrollment' | 'getPendingEnrollApproval'
  > & {
    /** An invite belongs to the vault it was started for: moving to another vault stops it. */
    stopForOtherVault?(vaultId: string | null): void;
  };

export interface PageSync {
  session: SyncSession;
  engine: DeviceSyncEngine;
  feed: SyncFeed;
  attachEnrolment(enrolment: EnrolmentFunctions | undefined): void;
}

export interface PageSyncSeams {
  joinMesh?: JoinMesh;
  browserPeers?: PeerSource;
  feed?: SyncFeed;
}

export function createPageSync(platform: DesktopPlatform, seams: PageSyncSeams = {}): PageSync {
  const feed = seams.feed ?? syncFeed;
  const keys = createSyncKeyStore();
  const session = createSyncSession({
    storage: platform.storage,
    openPayloadStore: (vaultId) => {
      const storage = bindVaultStorage(platform.storage, vaultId);
      return createPayloadStore({
        crypto: platform.crypto,
        storage,
        readDecodedBlob: () => readDecodedVault(storage),
        verifyVekBeforeWrite: true,
      });
    },
    wasm: createSyncWasm(),
    deviceKeypair: () => keys.deviceKeypair(),
    publishSyncIdentity: () => keys.publishSyncIdentity(),
    feed,
    joinMesh: seams.joinMesh ?? joinMesh,
    browserPeers: seams.browserPeers ?? browserLinkPeerSource,
    entriesChanged: () => platform.notifyExternalChange(),
  });

  // The inviting device made its group while unlocked, so no unlock started its sync: its first new device does.
  feed.onEvent((event) => {
    if (event.kind === 'enrolled') void session.ensureSync();
  });

  let enrolment: EnrolmentFunctions | undefined;
  const enrol = () => enrolment ?? noDeviceSync;
  const engine: DeviceSyncEngine = {
    stopSyncForOtherVault: (vaultId) => {
      enrolment?.stopForOtherVault?.(vaultId);
      return session.switchVault(vaultId);
    },
    stopSyncSpike: () => session.stopSyncSpike(),
    forgetRelaySettings: () => session.forgetRelaySettings(),
    stopEnrollInvite: () => enrol().stopEnrollInvite(),
    onSyncStatus: (callback) => feed.onStatus(callback),
    onSyncEvent: (callback) => feed.onEvent((event) => callback(event)),
    startEnrollInvite: (...args) => enrol().startEnrollInvite(...args),
    startEnrollJoin: (...args) => enrol().startEnrollJoin(...args),
    approveEnrollment: (...args) => enrol().approveEnrollment(...args),
    getPendingEnrollApproval: () => enrol().getPendingEnrollApproval(),
  };

  return {
    session,
    engine,
    feed,
    attachEnrolment(next) {
      enrolment = next;
      session.attachEnrolment(next);
    },
  };
}

const pageSyncs = new WeakMap<DesktopPlatform, PageSync>();

/** The one device-sync engine of a platform object, attached to it on first use. */
export function pageSyncOf(platform: DesktopPlatform): PageSync {
  let sync = pageSyncs.get(platform);
  if (!sync) {
    sync = createPageSync(platform);
    sync.attachEnrolment(createPageEnrolment(platform, sync.feed));
    pageSyncs.set(platform, sync);
    platform.attachDeviceSync(sync.engine);
  }
  return sync;
}

/**
 * The lock hook of the main page: an unlock publishes the sync identity and starts sync for the active vault, a
 * lock stops it. Returns the remover.
 */
export function watchLockForSync(platform: DesktopPlatform): () => void {
  const { session } = pageSyncOf(platform);
  return session.installLockHook((listener) => platform.onLockStateChange(listener));
}
