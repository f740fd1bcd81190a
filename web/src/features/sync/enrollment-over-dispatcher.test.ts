// @vitest-environment node
// Enrolment between devices that each have their own real dispatcher (their own Noise registry and vault key
// slot), meeting in an in-memory room that stands in for the relay mesh.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { encodeBase64 } from '../../core/encoding/base64';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../../core/testing/corvane-cmd';
import { decodeVaultBlob, getPasswordSlot, getRecoverySlots, magicVersion } from '../../core/vault';
import { loadCatalog } from '../../i18n/catalogs';
import { enrollTexts } from './enrollment';
import { groupKeyOf } from './group-store';
import type { JoinMesh, JoinMeshOptions, PeerChannel } from './peer-channel';
import { randomToken, type Roster, type RosterDevice } from './roster';
import { channelPair } from './secure-channel';
import { cmdEnrolDevice, deviceRecord, nextEvent, type CmdEnrolDevice } from './testing/devices-over-cmd';

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the enrolment test: no corvane-cmd at ${corvaneCmdPath}`);

/** One room for everybody who joins it: each newcomer gets a channel pair with every member already there. */
function memoryRoom() {
  interface Member {
    options: JoinMeshOptions;
    key: string;
    stopped: boolean;
    peers: PeerChannel[];
  }
  const members: Member[] = [];
  let n = 0;
  const peerFor = (me: Member, them: Member, end: ReturnType<typeof channelPair>[0]): PeerChannel => {
    let closed = false;
    const peer: PeerChannel = {
      remotePubkey: them.key,
      initiator: me.key < them.key,
      channel: { send: (text) => !closed && end.send(text), recv: () => end.recv() },
      close: () => void (closed = true),
    };
    me.peers.push(peer);
    return peer;
  };
  const deliver = (member: Member, peer: PeerChannel) =>
    void member.options.onPeer(peer).catch((e: unknown) => member.options.report(`peer error: ${String(e)}`));
  const joinMesh: JoinMesh = async (options) => {
    const me: Member = { options, key: `${(++n).toString(16).padStart(2, '0')}`.repeat(32), stopped: false, peers: [] };
    for (const other of members) {
      if (other.stopped || other.options.groupKeyB64 !== options.groupKeyB64) continue;
      if (other.options.roomLabel !== options.roomLabel) continue;
      const [mine, theirs] = channelPair();
      deliver(other, peerFor(other, me, theirs));
      deliver(me, peerFor(me, other, mine));
    }
    members.push(me);
    return {
      stop() {
        if (me.stopped) return;
        me.stopped = true;
        for (const p of me.peers) p.close();
        options.onStop();
      },
    };
  };
  return { joinMesh, members };
}

type Device = CmdEnrolDevice;

const next = nextEvent;

function line(device: Device, pattern: RegExp): Promise<string> {
  return new Promise((resolve) => {
    const stop = device.feed.onStatus((text) => {
      if (!pattern.test(text)) return;
      queueMicrotask(() => stop());
      resolve(text);
    });
  });
}

suite('enrolment between two dispatchers', { timeout: 60_000 }, () => {
  const cmds: CorvaneCmd[] = [];
  let room: ReturnType<typeof memoryRoom>;
  let clock = 1_000_000;
  const PASSWORD = 'correct horse battery staple';
  let passwordCheck: { saltB64: string; slotIdB64: string; verifierB64: string };
  let vek: string;

  const device = (i: number): Promise<Device> => cmdEnrolDevice(cmds[i]!, room.joinMesh, () => clock);

  const record = (d: Device, label: string): RosterDevice => deviceRecord(d, label, clock);

  let inviter: Device;
  let joiner: Device;
  let groupKeyB64: string;
  let roster: Roster;
  const entries = {
    entries: [
      {
        id: 'e1',
        wrappedDek: 'ZGVr',
        dekIv: 'ZGl2',
        ciphertext: 'Y3Q=',
        iv: 'aXY=',
        hlc: { wall: 5, counter: 0, node: 'n' },
      },
    ],
    tombstones: [],
  };

  beforeAll(async () => {
    await loadCatalog('en');
    cmds.push(...(await Promise.all([CorvaneCmd.start(), CorvaneCmd.start(), CorvaneCmd.start()])));
    // The inviting device's vault key and its password slot.
    vek = (await cmds[0]!.call('crypto_generate_vek')) as string;
    const saltB64 = (await cmds[0]!.call('crypto_generate_salt')) as string;
    const slotIdB64 = (await cmds[0]!.call('crypto_generate_slot_id')) as string;
    const wrapped = (await cmds[0]!.call('crypto_wrap_vek_password', {
      password: PASSWORD,
      saltB64,
      slotIdB64,
      magicVersion: Array.from(magicVersion()),
    })) as { verifier: string };
    passwordCheck = { saltB64, slotIdB64, verifierB64: wrapped.verifier };
  });
  afterAll(async () => {
    await Promise.all(cmds.map((c) => c.close()));
  });

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    room = memoryRoom();
    inviter = await device(0);
    joiner = await device(1);
    groupKeyB64 = randomToken();
    roster = { devices: [record(inviter, 'Inviter')], revoked: [] };
    inviter.meta.values.set('active-vault', 'v1');
    inviter.meta.values.set(groupKeyOf('v1'), { groupKey: groupKeyB64, roster });
  });
  afterEach(() => {
    inviter.control.stopEnrollment();
    joiner.control.stopEnrollment();
    vi.useRealTimers();
  });

  function invite(psk: string, extra: object = {}) {
    return inviter.control.startEnrollInvite({
      relayUrl: 'wss://relay.invalid',
      groupKeyB64,
      psk,
      roster,
      entries,
      passwordCheck,
      ...extra,
    });
  }
  function join(d: Device, psk: string, options: { password?: string; exp?: number | undefined } = {}) {
    return d.control.startEnrollJoin({
      relayUrl: 'wss://relay.invalid',
      groupKeyB64,
      psk,
      inviterPub: inviter.keys.publicKey,
      ownEntry: record(d, 'Joiner'),
      password: options.password ?? PASSWORD,
      exp: options.exp,
    });
  }

  it('shows one SAS on both devices, sends the vault after approval, and adds the joiner to the roster', async () => {
    const psk = randomToken();
    await invite(psk);
    const approval = next(inviter, 'enroll-approval');
    const sas = next(joiner, 'sas');
    await join(joiner, psk);
    const [asked, shown] = await Promise.all([approval, sas]);
    expect(asked).toMatchObject({ sas: shown.sas, sasEmoji: shown.sasEmoji, label: 'Joiner' });
    expect(shown.sas).toMatch(/^\d{4} \d{4} \d{4}$/);
    expect(inviter.control.getPendingEnrollApproval()).toEqual({
      sas: shown.sas,
      sasEmoji: shown.sasEmoji,
      label: 'Joiner',
    });

    const joined = next(joiner, 'joined');
    const enrolled = next(inviter, 'enrolled');
    const rosterEvent = next(inviter, 'roster');
    await inviter.control.approveEnrollment(true);
    const [got, done] = await Promise.all([joined, enrolled, rosterEvent]);
    expect(inviter.control.getPendingEnrollApproval()).toBeNull();
    expect(JSON.parse(done.entryJson)).toMatchObject({ publicKey: joiner.keys.publicKey });
    expect((got.roster as Roster).devices.map((d) => d.label)).toEqual(['Inviter']);

    // The joiner's file opens with its password and holds the inviter's entries under the inviter's key.
    const blob = decodeVaultBlob(got.vaultBlob);
    const slot = getPasswordSlot(blob)!;
    expect(
      await joiner.cmd.call('crypto_unwrap_vek_password', {
        password: PASSWORD,
        saltB64: encodeBase64(slot.salt),
        slotIdB64: encodeBase64(slot.slotId),
        verifierB64: encodeBase64(slot.verifier),
        wrapIvB64: encodeBase64(slot.wrapIv),
        wrappedVekB64: encodeBase64(slot.wrappedVek),
        magicVersion: Array.from(magicVersion()),
      }),
    ).toBe(true);
    expect(await joiner.cmd.call('crypto_export_vek')).toBe(vek);
    const payload = await joiner.cmd.call('crypto_decrypt_with_vek', {
      iv: encodeBase64(blob.entriesIv),
      ciphertext: encodeBase64(blob.entriesCiphertext),
    });
    expect(JSON.parse(payload as string)).toEqual(entries);
    expect(getRecoverySlots(blob)).toEqual([]);

    const stored = inviter.meta.values.get(groupKeyOf('v1')) as { roster: Roster };
    expect(stored.roster.devices.map((d) => d.publicKey)).toEqual([inviter.keys.publicKey, joiner.keys.publicKey]);
    // No secret of the pairing reached a status line.
    for (const secret of [psk, vek, groupKeyB64]) {
      expect([...inviter.lines, ...joiner.lines].some((l) => l.includes(secret))).toBe(false);
    }
    expect(inviter.lines).toContain('device enrolled ✅');
    expect(joiner.lines).toContain('vault received ✅, finishing setup');
  });

  it('sends nothing after a rejection, and the joiner reports it', async () => {
    const psk = randomToken();
    await invite(psk);
    const approval = next(inviter, 'enroll-approval');
    await join(joiner, psk);
    await approval;
    const failed = next(joiner, 'join-error');
    await inviter.control.approveEnrollment(false);
    expect((await failed).message).toBe(enrollTexts.rejected());
    expect(joiner.events.some((e) => e.kind === 'joined')).toBe(false);
    expect(inviter.events.some((e) => e.kind === 'enrolled')).toBe(false);
    expect((inviter.meta.values.get(groupKeyOf('v1')) as { roster: Roster }).roster.devices).toHaveLength(1);
    expect(inviter.lines).toContain('⚠ pairing rejected: this code is now dead, generate a new one');
  });

  it('aborts on another master password without acknowledging; the inviter notes it after a minute', async () => {
    const psk = randomToken();
    await invite(psk);
    const approval = next(inviter, 'enroll-approval');
    await join(joiner, psk, { password: 'not the password' });
    await approval;
    const failed = next(joiner, 'join-error');
    const enrolled = next(inviter, 'enrolled');
    await inviter.control.approveEnrollment(true);
    expect((await failed).message).toBe(enrollTexts.wrongPassword());
    await enrolled;
    const note = line(inviter, /didn't confirm receipt/);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await note).toBe("note: the other device didn't confirm receipt");
    expect(joiner.events.some((e) => e.kind === 'joined')).toBe(false);
  });

  it('refuses a second device once the first has authenticated', async () => {
    const psk = randomToken();
    await invite(psk);
    await join(joiner, psk);
    await next(joiner, 'sas');
    const second = await device(2);
    const refused = line(inviter, /already been used/);
    await join(second, psk);
    expect(await refused).toMatch(/^⚠ refusing [0-9a-f]{8}: this invite has already been used$/);
    expect(second.events.some((e) => e.kind === 'sas')).toBe(false);
  });

  it('keeps the invite open after an attempt with another pre-shared key', async () => {
    const psk = randomToken();
    await invite(psk);
    const attempt = next(inviter, 'enroll-attempt-failed');
    await join(joiner, randomToken());
    expect((await attempt).message).toBe(enrollTexts.attemptFailed());
    joiner.control.stopEnrollment();
    const second = await device(2);
    const approval = next(inviter, 'enroll-approval');
    await join(second, psk);
    expect((await approval).label).toBe('Joiner');
  });

  it('expires an invite nobody answers after 180 s', async () => {
    await invite(randomToken());
    await vi.advanceTimersByTimeAsync(179_999);
    expect(inviter.events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(inviter.events).toEqual([{ kind: 'enroll-expired' }]);
    expect(inviter.lines).toContain('invite expired: generate a new code to add a device');
    expect(room.members[0]!.stopped).toBe(true);
  });

  it.each([
    ['a code with an expiry', clock + 180_000, 240_000],
    ['a code without one', undefined, 180_000],
  ])('gives up joining with %s when no inviter answers in time', async (_case, exp, limit) => {
    await join(joiner, randomToken(), { exp });
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(joiner.events).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(joiner.events).toEqual([{ kind: 'join-error', message: enrollTexts.pairingIncomplete() }]);
    expect(room.members[0]!.stopped).toBe(true);
  });

  it('stops the invite when another vault becomes active, rejecting a pending approval', async () => {
    const psk = randomToken();
    await invite(psk);
    const approval = next(inviter, 'enroll-approval');
    await join(joiner, psk);
    await approval;
    inviter.control.stopForOtherVault('v1');
    expect(inviter.control.getPendingEnrollApproval()).not.toBeNull();
    inviter.control.stopForOtherVault('v2');
    expect(inviter.control.getPendingEnrollApproval()).toBeNull();
    expect(inviter.lines).toContain('invite closed');
    expect(room.members[0]!.stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(inviter.events.some((e) => e.kind === 'enrolled')).toBe(false);
  });

  it("adds the new device to the roster of the invite's vault, not the one active at approval", async () => {
    const other = { groupKey: randomToken(), roster };
    inviter.meta.values.set(groupKeyOf('v2'), other);
    const psk = randomToken();
    await invite(psk);
    const approval = next(inviter, 'enroll-approval');
    await join(joiner, psk);
    await approval;
    inviter.meta.values.set('active-vault', 'v2');
    const added = next(inviter, 'roster');
    await inviter.control.approveEnrollment(true);
    await added;
    expect((inviter.meta.values.get(groupKeyOf('v1')) as { roster: Roster }).roster.devices).toHaveLength(2);
    expect(inviter.meta.values.get(groupKeyOf('v2'))).toEqual(other);
  });
});
