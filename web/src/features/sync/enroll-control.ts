// The page's one enrolment, as the platform object's shell exposes it: start inviting or joining, the pending
// approval the inviting user answers, and stopping. Each step is told on the sync feed as status lines and events.
import { t } from '@lingui/core/macro';
import type { EntriesPayload } from '../../core/vault';
import type { PlatformStorage } from '../../platform/types';
import type { SyncWasm } from './bridge';
import {
  startEnrollment,
  type CommonOptions,
  type Enrollment,
  type PasswordCheck,
  type RecoverySlotB64,
} from './enrollment';
import { errorText, type SyncFeed } from './feed';
import { activeVaultId, readSyncGroup, writeSyncGroup } from './group-store';
import type { JoinMesh } from './peer-channel';
import { addDevice, checkRoster, emptyRoster, rosterSigningText, type Roster, type RosterDevice } from './roster';

export interface Admission {
  password: string;
  saltB64: string;
  adminId: string;
}

export interface EnrollInviteOptions {
  relayUrl: string;
  iceUrl?: string | undefined;
  groupKeyB64: string;
  psk: string;
  roster?: Roster | undefined;
  entries?: EntriesPayload | undefined;
  passwordCheck?: PasswordCheck | undefined;
  recoverySlots?: RecoverySlotB64[] | undefined;
  admission?: Admission | undefined;
}

export interface EnrollJoinOptions {
  relayUrl: string;
  iceUrl?: string | undefined;
  groupKeyB64: string;
  psk: string;
  inviterPub: string;
  ownEntry: RosterDevice;
  password: string;
  /** The code's expiry: a join gives up when no inviter has answered a minute after it. */
  exp?: number | undefined;
}

export interface PendingApproval {
  sas: string;
  sasEmoji: number[];
  label: string;
}

export interface EnrollControlDeps {
  wasm: SyncWasm;
  feed: SyncFeed;
  deviceKeypair(): Promise<{ privateKey: string; publicKey: string }>;
  joinMesh: JoinMesh;
  storage: Pick<PlatformStorage, 'getMeta' | 'setMeta' | 'removeMeta'>;
  now?: (() => number) | undefined;
}

export interface EnrollControl {
  startEnrollInvite(options: EnrollInviteOptions): Promise<void>;
  startEnrollJoin(options: EnrollJoinOptions): Promise<void>;
  approveEnrollment(approved: boolean): Promise<void>;
  getPendingEnrollApproval(): PendingApproval | null;
  stopEnrollInvite(): Promise<void>;
  /** Settles a pending approval as "reject"; nothing when none is pending. */
  rejectPendingApproval(): void;
  /** Rejects a pending approval and stops whatever enrolment runs (no status line of its own). */
  stopEnrollment(): void;
  /** An invite belongs to the vault it was started for: moving to another vault stops it. */
  stopForOtherVault(vaultId: string | null): void;
}

export function createEnrollControl(deps: EnrollControlDeps): EnrollControl {
  const { wasm, feed } = deps;
  const report = (line: string) => feed.report(line);
  let running:
    | { enrollment: Enrollment; vaultId: string | null; role: 'inviter' | 'joiner'; forget: Array<() => void> }
    | undefined;
  let pending: (PendingApproval & { settle(approved: boolean): void }) | undefined;

  function settlePending(approved: boolean): void {
    const held = pending;
    pending = undefined;
    held?.settle(approved);
  }
  function stopRunning(): void {
    const held = running;
    running = undefined;
    held?.enrollment.stop();
    held?.forget.forEach((f) => f());
  }

  // What both roles start with: the bridge, the mesh, the feed and this device's keys.
  const commonOptions = (
    options: Pick<EnrollInviteOptions, 'relayUrl' | 'iceUrl' | 'groupKeyB64' | 'psk'>,
    keys: { privateKey: string; publicKey: string },
  ): CommonOptions => ({
    wasm,
    joinMesh: deps.joinMesh,
    report,
    relayUrl: options.relayUrl,
    iceUrl: options.iceUrl ?? '',
    groupKeyB64: options.groupKeyB64,
    psk: options.psk,
    devicePrivateKey: keys.privateKey,
    devicePublicKey: keys.publicKey,
    now: deps.now,
  });

  async function addToRoster(vaultId: string, recordJson: string, admission: Admission | undefined): Promise<void> {
    let record = checkRoster({ devices: [JSON.parse(recordJson)], revoked: [] }).devices[0]!;
    if (admission) {
      const sig = await wasm.roster_admission_sign(admission.password, admission.saltB64, rosterSigningText(record));
      record = { ...record, admission: { by: admission.adminId, sig } };
    }
    const group = await readSyncGroup(deps.storage, vaultId);
    if (!group) throw new Error('the vault has no sync group');
    await writeSyncGroup(deps.storage, vaultId, { ...group, roster: addDevice(group.roster, record) });
  }

  return {
    async startEnrollInvite(options) {
      const keys = await deps.deviceKeypair();
      const vaultId = await activeVaultId(deps.storage);
      const vek = await wasm.export_vek();
      stopRunning();
      settlePending(false);
      const forget = [feed.guard(vek), feed.guard(options.psk), feed.guard(options.groupKeyB64)];
      const entry = { vaultId, role: 'inviter' as const, forget, enrollment: undefined as unknown as Enrollment };
      const mine = () => running === entry;
      entry.enrollment = startEnrollment('inviter', {
        ...commonOptions(options, keys),
        vek,
        roster: options.roster ?? emptyRoster(),
        entries: options.entries,
        passwordCheck: options.passwordCheck,
        recoverySlots: options.recoverySlots,
        approve: (sas, label) =>
          new Promise<boolean>((resolve) => {
            settlePending(false);
            pending = { sas: sas.digits, sasEmoji: sas.emoji, label, settle: resolve };
            feed.emit({ kind: 'enroll-approval', sas: sas.digits, sasEmoji: sas.emoji, label });
          }),
        onInviteExpired: () => {
          settlePending(false);
          feed.emit({ kind: 'enroll-expired' });
          if (mine()) stopRunning();
        },
        onFailed: (message) => feed.emit({ kind: 'enroll-failed', message }),
        onAttemptFailed: (message) => feed.emit({ kind: 'enroll-attempt-failed', message }),
        onEnrolled: (recordJson) => {
          void (async () => {
            if (vaultId !== null) {
              try {
                await addToRoster(vaultId, recordJson, options.admission);
                feed.emit({ kind: 'roster' });
              } catch (e) {
                const why = errorText(e);
                report(t`sync: could not add the new device to the roster (${why})`);
              }
            }
            feed.emit({ kind: 'enrolled', entryJson: recordJson });
          })();
        },
      });
      running = entry;
    },

    async startEnrollJoin(options) {
      const keys = await deps.deviceKeypair();
      stopRunning();
      settlePending(false);
      const forget = [feed.guard(options.psk), feed.guard(options.groupKeyB64)];
      const done = () => forget.forEach((f) => f());
      const entry = { vaultId: null, role: 'joiner' as const, forget, enrollment: undefined as unknown as Enrollment };
      entry.enrollment = startEnrollment('joiner', {
        ...commonOptions(options, keys),
        inviterPub: options.inviterPub,
        ownEntry: options.ownEntry,
        password: options.password,
        exp: options.exp,
        onSas: (sas) => feed.emit({ kind: 'sas', sas: sas.digits, sasEmoji: sas.emoji }),
        onJoined: (vaultBlob, roster) => {
          done();
          feed.emit({ kind: 'joined', vaultBlob, roster });
        },
        onJoinError: (message) => {
          done();
          feed.emit({ kind: 'join-error', message });
        },
      });
      running = entry;
    },

    async approveEnrollment(approved) {
      settlePending(approved === true);
    },

    getPendingEnrollApproval() {
      if (!pending) return null;
      const { sas, sasEmoji, label } = pending;
      return { sas, sasEmoji, label };
    },

    async stopEnrollInvite() {
      settlePending(false);
      stopRunning();
      report(t`invite closed`);
    },

    rejectPendingApproval() {
      settlePending(false);
    },

    stopEnrollment() {
      settlePending(false);
      stopRunning();
    },

    stopForOtherVault(vaultId) {
      if (running?.role === 'inviter' && !running.enrollment.stopped && running.vaultId !== vaultId) {
        settlePending(false);
        stopRunning();
        report(t`invite closed`);
      }
    },
  };
}
