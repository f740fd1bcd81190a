// Enrolment of a new device: both devices meet in the enrolment room, run an XXpsk3 handshake keyed with the pairing
// code's pre-shared key and show the same short authentication string. Only after the inviting device's user has
// approved does the vault key travel, inside the finished Noise session.
import { t } from '@lingui/core/macro';
import { decodeBase64 } from '../../core/encoding/base64';
import {
  buildPasswordSlot,
  emptyEntriesPayload,
  magicVersion,
  sealNewVault,
  SLOT_KIND,
  type EntriesPayload,
  type RecoverySlot,
} from '../../core/vault';
import type { PasswordSlotBlob } from '../../platform/types';
import type { SyncWasm } from './bridge';
import { ENROLL_ROOM } from './constants';
import { errorText } from './feed';
import type { JoinMesh, MeshHandle, PeerChannel, StatusReport } from './peer-channel';
import {
  checkRoster,
  decodeBundle,
  emptyRoster,
  encodeBundle,
  type EnrollBundle,
  type Roster,
  type RosterDevice,
} from './roster';
import { deriveSas, type Sas } from './sas';
import { handshakeWithin, secureReceive, secureSend, timeout, type HandshakeResult } from './secure-channel';

export const INVITE_MS = 180_000;
export const ENROLL_HANDSHAKE_MS = 30_000;
export const INTRODUCTION_MS = 30_000;
export const ANSWER_MS = 180_000;
export const TRANSFER_FRAME_MS = 30_000;
export const ACK_AFTER_BUNDLE_MS = 60_000;
export const ACK_AFTER_REJECT_MS = 5_000;
/** A joiner with a code that has no expiry waits this long for an authenticated inviter. */
export const JOIN_WITHOUT_EXPIRY_MS = 180_000;
/** How long after its expiry a code is still taken. */
export const CODE_GRACE_MS = 60_000;

export const ENROLL_REJECTED = 'corvane/enroll/rejected';
export const ENROLL_RECEIVED = 'corvane/enroll/received';

export type PasswordCheck = NonNullable<EnrollBundle['primaryPasswordCheck']>;
export type RecoverySlotB64 = NonNullable<EnrollBundle['recoverySlots']>[number];

export interface CommonOptions {
  wasm: SyncWasm;
  joinMesh: JoinMesh;
  report: StatusReport;
  relayUrl: string;
  iceUrl: string;
  groupKeyB64: string;
  psk: string;
  devicePrivateKey: string;
  devicePublicKey: string | undefined;
  /** Milliseconds since the epoch; a parameter so tests can move time. */
  now?: (() => number) | undefined;
}

export interface InviterOptions extends CommonOptions {
  vek: string | undefined;
  roster?: Roster | undefined;
  entries?: EntriesPayload | undefined;
  passwordCheck?: PasswordCheck | undefined;
  recoverySlots?: RecoverySlotB64[] | undefined;
  /** Asks the user to compare the symbols; resolves with the answer. */
  approve: ((sas: Sas, label: string) => Promise<boolean>) | undefined;
  onInviteExpired(): void;
  onFailed(message: string): void;
  onAttemptFailed(message: string): void;
  onEnrolled(recordJson: string): void;
}

export interface JoinerOptions extends CommonOptions {
  inviterPub: string | undefined;
  ownEntry: RosterDevice | undefined;
  password: string;
  /** The code's expiry (ms since the epoch), when it has one: it bounds the wait for the inviter. */
  exp?: number | undefined;
  onSas(sas: Sas): void;
  /** The joiner's new vault file, as bytes: it is written as it is. */
  onJoined(vaultBlob: Uint8Array, roster: Roster): void;
  onJoinError(message: string): void;
}

export interface Enrollment {
  stop(): void;
  /** Whether `stop` has run (or the enrolment ended on its own). */
  readonly stopped: boolean;
}

export const enrollTexts = {
  attemptFailed: () =>
    t`A device tried to connect but didn't finish. This code still works: try again from the other device.`,
  noResponse: () =>
    t`That device didn't respond. It's probably running an older version of Corvane: update it there, then generate a new code.`,
  unverified: () => t`That device couldn't be verified, so nothing was sent. Generate a new code and try again.`,
  pairingIncomplete: () =>
    t`Pairing didn't complete. Check the code was confirmed on your other device, then generate a new one.`,
  rejected: () =>
    t`Your other device didn't confirm this pairing. That code is now used up. Generate a new one there and try again.`,
  wrongPassword: () => t`That doesn't match your other device's master password.`,
};

const short = (key: string) => key.slice(0, 8);

/** A peer channel's next text within `ms`, or nothing once the peer's channel is closed. */
function receiver(peer: PeerChannel, closed: Promise<undefined>) {
  return (ms: number, label: string) => timeout(Promise.race([peer.channel.recv(), closed]), ms, label);
}

class Abort extends Error {}

/**
 * Starts an enrolment in one role and returns its stopper. The mesh is joined in the background; stopping before
 * it has started stops it as soon as it arrives.
 */
export function startEnrollment(role: 'inviter', options: InviterOptions): Enrollment;
export function startEnrollment(role: 'joiner', options: JoinerOptions): Enrollment;
export function startEnrollment(role: 'inviter' | 'joiner', options: InviterOptions | JoinerOptions): Enrollment {
  const { wasm, report } = options;
  const now = options.now ?? Date.now;
  let mesh: MeshHandle | undefined;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let used = false;
  const peers = new Set<PeerChannel>();

  const clearTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  function stop(): void {
    if (stopped) return;
    stopped = true;
    clearTimer();
    for (const peer of [...peers]) peer.close();
    peers.clear();
    mesh?.stop();
  }
  const arm = (ms: number, fire: () => void) => {
    clearTimer();
    timer = setTimeout(() => {
      timer = undefined;
      if (!stopped) fire();
    }, ms);
  };

  const inviter = role === 'inviter' ? (options as InviterOptions) : undefined;
  const joiner = role === 'joiner' ? (options as JoinerOptions) : undefined;

  const inviteTimeout = (line: string) => () => {
    report(line);
    inviter!.onInviteExpired();
    stop();
  };

  function refuseUsed(who: string, close: () => void): void {
    report(t`⚠ refusing ${who}: this invite has already been used`);
    close();
  }

  async function onPeer(peer: PeerChannel): Promise<void> {
    if (stopped) return peer.close();
    peers.add(peer);
    let endWait!: () => void;
    const closed = new Promise<undefined>((resolve) => (endWait = () => resolve(undefined)));
    const close = () => {
      endWait();
      peers.delete(peer);
      peer.close();
    };
    const who = short(peer.remotePubkey);
    // Once a device holds the invite, a later one gets no handshake: it would show a code nobody can confirm.
    if (inviter && used) return refuseUsed(who, close);
    report(t`channel open with ${who}: authenticating…`);
    let session: HandshakeResult;
    try {
      session =
        role === 'joiner'
          ? await handshakeWithin(
              'initiator',
              wasm,
              peer.channel,
              () => wasm.handshake_enroll_initiator(options.devicePrivateKey, options.psk),
              ENROLL_HANDSHAKE_MS,
              'enrollment handshake',
            )
          : await handshakeWithin(
              'responder',
              wasm,
              peer.channel,
              () => wasm.handshake_enroll_responder(options.devicePrivateKey, options.psk),
              ENROLL_HANDSHAKE_MS,
              'enrollment handshake',
            );
    } catch (e) {
      const why = errorText(e);
      report(t`⚠ handshake with ${who} failed: ${why}`);
      if (inviter && !stopped) inviter.onAttemptFailed(enrollTexts.attemptFailed());
      close();
      return;
    }
    if (stopped) return close();
    const receive = receiver(peer, closed);
    const send = (text: string) => secureSend(peer.channel, wasm, session.sessionId, text);
    if (joiner) await join(joiner, who, session, receive, send, close);
    else await serve(inviter!, who, session, receive, send, close);
  }

  async function join(
    o: JoinerOptions,
    who: string,
    session: HandshakeResult,
    receive: ReturnType<typeof receiver>,
    send: (text: string) => Promise<void>,
    close: () => void,
  ): Promise<void> {
    if (!o.inviterPub) throw new Error('enroll: joining without an inviter key to pin');
    if (session.remoteStatic !== o.inviterPub) {
      report(t`⚠ ${who} is not the inviter, ignoring (possible MITM)`);
      close();
      return;
    }
    if (!o.ownEntry) throw new Error('enroll: joining without a roster entry to present');
    // The inviter is pinned: the time limit for finding it is over, the answer has its own.
    clearTimer();
    report(t`authenticated ✅, waiting for confirmation on your other device…`);
    const fail = (message: string) => {
      close();
      o.onJoinError(message);
      stop();
    };
    try {
      await send(JSON.stringify(o.ownEntry));
      o.onSas(await deriveSas(o.psk, o.ownEntry.publicKey, o.inviterPub));
      let first = true;
      const next = async () => {
        const text = first
          ? await receive(ANSWER_MS, 'confirmation on the other device')
          : await receive(TRANSFER_FRAME_MS, 'vault transfer');
        first = false;
        return text;
      };
      const answer = await secureReceive(next, wasm, session.sessionId);
      if (answer === undefined) throw new Error('channel closed');
      if (answer === ENROLL_REJECTED) {
        report(t`⚠ the other device rejected this pairing`);
        await send(ENROLL_RECEIVED);
        return fail(enrollTexts.rejected());
      }
      const bundle = decodeBundle(answer);
      const check = bundle.primaryPasswordCheck;
      if (check) {
        const matches = await wasm.verify_password_slot(
          o.password,
          check.saltB64,
          check.slotIdB64,
          check.verifierB64,
          magicVersion(),
        );
        if (!matches) {
          report(t`⚠ password doesn't match your existing device, aborting`);
          throw new Abort(enrollTexts.wrongPassword());
        }
      }
      await wasm.unlock_with_vek(bundle.vek);
      const file = await buildJoinedVault(wasm, bundle, o.password);
      await send(ENROLL_RECEIVED);
      report(t`vault received ✅, finishing setup`);
      o.onJoined(file, bundle.roster);
      stop();
    } catch (e) {
      if (e instanceof Abort) return fail(e.message);
      if (stopped) return;
      const why = errorText(e);
      report(t`⚠ enrollment failed: ${why}`);
      fail(enrollTexts.pairingIncomplete());
    }
  }

  async function serve(
    o: InviterOptions,
    who: string,
    session: HandshakeResult,
    receive: ReturnType<typeof receiver>,
    send: (text: string) => Promise<void>,
    close: () => void,
  ): Promise<void> {
    if (used) return refuseUsed(who, close);
    used = true;
    arm(INVITE_MS, inviteTimeout(t`nobody confirmed the code in time: generate a new one to add a device`));
    report(t`authenticated ✅, identifying the device…`);
    try {
      if (!o.devicePublicKey) throw new Error("enroll: refusing to invite without this device's key");
      if (!o.approve) throw new Error('enroll: refusing to invite without an approval gate');
      let introduction: string | undefined;
      try {
        introduction = await secureReceive(
          () => receive(INTRODUCTION_MS, 'device introduction'),
          wasm,
          session.sessionId,
        );
      } catch {
        introduction = undefined;
      }
      if (introduction === undefined) {
        if (stopped) return;
        report(t`⚠ no response: update Corvane on your other device to pair with this one`);
        o.onFailed(enrollTexts.noResponse());
        return;
      }
      let record: RosterDevice | undefined;
      try {
        record = checkRoster({ devices: [JSON.parse(introduction)], revoked: [] }).devices[0];
      } catch {
        record = undefined;
      }
      if (!record || record.publicKey !== session.remoteStatic) {
        report(t`⚠ the joining device sent an invalid introduction, not enrolling`);
        o.onFailed(enrollTexts.unverified());
        return;
      }
      const sas = await deriveSas(o.psk, o.devicePublicKey, session.remoteStatic);
      const digits = sas.digits;
      report(t`confirm this code matches on the other device: ${digits}`);
      const approved = await o.approve(sas, record.label);
      if (stopped) return;
      const ack = (ms: number) => secureReceive(() => receive(ms, 'acknowledgement'), wasm, session.sessionId);
      if (!approved) {
        report(t`⚠ pairing rejected: this code is now dead, generate a new one`);
        await send(ENROLL_REJECTED);
        await ack(ACK_AFTER_REJECT_MS).catch(() => undefined);
        return;
      }
      report(t`confirmed ✅, transferring vault…`);
      if (!o.vek) throw new Error('enroll: refusing to send a bundle without an explicit VEK');
      const bundle: EnrollBundle = {
        vek: o.vek,
        roster: o.roster ?? emptyRoster(),
        entries: o.entries ?? emptyEntriesPayload(),
        ...(o.passwordCheck ? { primaryPasswordCheck: o.passwordCheck } : {}),
        ...(o.recoverySlots ? { recoverySlots: o.recoverySlots } : {}),
      };
      await send(encodeBundle(bundle));
      o.onEnrolled(JSON.stringify(record));
      report(t`device enrolled ✅`);
      const receipt = await ack(ACK_AFTER_BUNDLE_MS).catch(() => undefined);
      if (receipt === undefined) report(t`note: the other device didn't confirm receipt`);
    } finally {
      close();
      stop();
    }
  }

  const handle: Enrollment = {
    stop,
    get stopped() {
      return stopped;
    },
  };

  if (inviter) {
    arm(INVITE_MS, inviteTimeout(t`invite expired: generate a new code to add a device`));
  } else if (joiner) {
    // No authenticated inviter by the code's expiry and its grace minute: the join ends instead of waiting on.
    const limit = joiner.exp === undefined ? JOIN_WITHOUT_EXPIRY_MS : Math.max(0, joiner.exp + CODE_GRACE_MS - now());
    arm(limit, () => {
      report(t`nobody answered the pairing code in time`);
      joiner.onJoinError(enrollTexts.pairingIncomplete());
      stop();
    });
  }

  options
    .joinMesh({
      relayUrl: options.relayUrl,
      iceUrl: options.iceUrl,
      groupKeyB64: options.groupKeyB64,
      roomLabel: ENROLL_ROOM,
      wasm,
      report,
      epochRooms: false,
      onPeer,
      onStop: clearTimer,
    })
    .then(
      (started) => {
        mesh = started;
        if (stopped) started.stop();
      },
      (e: unknown) => {
        if (stopped) return;
        const why = errorText(e);
        report(t`⚠ enrollment failed: ${why}`);
        if (inviter) inviter.onFailed(enrollTexts.pairingIncomplete());
        else joiner!.onJoinError(enrollTexts.pairingIncomplete());
        stop();
      },
    );
  report(inviter ? t`waiting for a device to join…` : t`connecting to inviter…`);
  return handle;
}

/**
 * The joiner's vault file: a password slot for its own password, the inviter's recovery slots, and the entries
 * sealed with the received key. The key is loaded again before each use: nothing else may have swapped it out.
 */
async function buildJoinedVault(wasm: SyncWasm, bundle: EnrollBundle, password: string): Promise<Uint8Array> {
  const load = () => wasm.unlock_with_vek(bundle.vek);
  const facade = {
    generateSalt: () => wasm.generate_salt(),
    generateSlotId: () => wasm.generate_slot_id(),
    wrapVekPassword: async (args: { password: string; saltB64: string; slotIdB64: string }) => {
      await load();
      return (await wasm.wrap_vek_password(
        args.password,
        args.saltB64,
        args.slotIdB64,
        magicVersion(),
      )) as PasswordSlotBlob;
    },
    encryptWithVek: async (plaintext: string) => {
      await load();
      return (await wasm.encrypt_with_vek(plaintext)) as { iv: string; ciphertext: string };
    },
  };
  const recovery: RecoverySlot[] = (bundle.recoverySlots ?? []).map((slot) => ({
    kind: SLOT_KIND.recovery,
    slotId: decodeBase64(slot.slotIdB64),
    salt: decodeBase64(slot.saltB64),
    verifier: decodeBase64(slot.verifierB64),
    wrapIv: decodeBase64(slot.wrapIvB64),
    wrappedVek: decodeBase64(slot.wrappedVekB64),
  }));
  const passwordSlot = await buildPasswordSlot(facade, password);
  return sealNewVault(facade, [passwordSlot, ...recovery], bundle.entries);
}
