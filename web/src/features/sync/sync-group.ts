// The vault session's sync-group actions: invite a device, join a group, remove a device and backfill this device's
// roster signature. They keep the vault's group in the meta store and drive enrolment through the shell.
import { t } from '@lingui/core/macro';
import { encodeBase64 } from '../../core/encoding/base64';
import { getPasswordSlot, getRecoverySlots, type PasswordSlot } from '../../core/vault';
import type { PlatformShell } from '../../platform/types';
import type { DeviceSyncModule, SyncGroupActions, SyncGroupDeps } from '../../session/deviceSync';
import type { VaultBoundStorage } from '../../session/registry';
import type { Admission } from './enroll-control';
import { errorText, type SyncEvent } from './feed';
import { SYNC_GROUP_KEY, SYNC_ICE_URL_KEY, SYNC_RELAY_KEY } from './group-store';
import { checkRelayUrl } from './relay-url';
import {
  addDevice,
  checkRoster,
  decodePairingCode,
  emptyRoster,
  encodePairingCode,
  pairingCodeExpired,
  PAIRING_CODE_LIFETIME_MS,
  randomToken,
  revokeDevice,
  rosterSigningText,
  signRecord,
  type Roster,
  type RosterDevice,
  type SyncGroup,
} from './roster';

type Shell = Pick<
  PlatformShell,
  | 'syncDevicePublicKey'
  | 'startEnrollInvite'
  | 'startEnrollJoin'
  | 'stopSyncSpike'
  | 'onSyncEvent'
  | 'deviceLabel'
  | 'syncAdmissionPublicKey'
  | 'syncAdmissionSign'
> &
  Partial<Pick<PlatformShell, 'syncSigningPublicKey' | 'signRoster'>>;

export const syncGroupTexts = {
  expiredCode: () => t`That pairing code has expired. Generate a new one and try again.`,
  joinFailed: () => t`Join failed.`,
};

/** This device's name in rosters: the platform's own label, else one made from the user agent. */
export function deviceLabel(shell: Partial<Pick<PlatformShell, 'deviceLabel'>>, userAgent = ''): string {
  if (shell.deviceLabel) return shell.deviceLabel();
  const ua = userAgent.toLowerCase();
  if (ua.includes('android')) return 'Android device';
  if (ua.includes('iphone')) return 'iPhone';
  if (ua.includes('ipad')) return 'iPad';
  const browser = ua.includes('firefox')
    ? 'Firefox'
    : /edg\//.test(ua)
      ? 'Edge'
      : ua.includes('chrome')
        ? 'Chrome'
        : ua.includes('safari')
          ? 'Safari'
          : 'Browser';
  const system =
    ua.includes('macintosh') || ua.includes('mac os x')
      ? ' on Mac'
      : ua.includes('windows')
        ? ' on Windows'
        : ua.includes('linux')
          ? ' on Linux'
          : '';
  if (system === '') return browser === 'Browser' ? 'This device' : browser;
  return browser + system;
}

async function readGroup(storage: Pick<VaultBoundStorage, 'getMeta'>, key: string): Promise<SyncGroup | undefined> {
  const value = (await storage.getMeta(key)) as { groupKey?: unknown; roster?: unknown } | undefined;
  if (typeof value !== 'object' || value === null || typeof value.groupKey !== 'string' || value.groupKey === '')
    return undefined;
  let roster: Roster;
  try {
    roster = checkRoster(value.roster);
  } catch {
    roster = emptyRoster();
  }
  return { groupKey: value.groupKey, roster };
}

const writeGroup = (storage: Pick<VaultBoundStorage, 'setMeta'>, key: string, group: SyncGroup) =>
  storage.setMeta(key, { groupKey: group.groupKey, roster: checkRoster(group.roster) });

// One enrolment listener per page: a new invite replaces the one before.
let enrolmentListener: (() => void) | undefined;

export function createSyncGroup(deps: SyncGroupDeps, userAgent: () => string = () => ''): SyncGroupActions {
  const shell = deps.platform.shell as Shell;
  const { storage } = deps;
  // Bound now: an action started for this vault keeps writing this vault's group even if another becomes active.
  const groupKey = deps.syncKey(SYNC_GROUP_KEY);
  const label = () => deviceLabel(shell, userAgent());

  async function signOwn(record: RosterDevice): Promise<RosterDevice> {
    if (!shell.syncSigningPublicKey || !shell.signRoster) return record;
    const sigKey = await shell.syncSigningPublicKey();
    return signRecord(record, sigKey, (message) => shell.signRoster!(message));
  }

  async function addAdmission(admission: Admission | undefined, record: RosterDevice): Promise<RosterDevice> {
    if (!admission) return record;
    const sig = await shell.syncAdmissionSign(admission.password, admission.saltB64, rosterSigningText(record));
    return { ...record, admission: { by: admission.adminId, sig } };
  }

  async function ownRecord(publicKey: string): Promise<RosterDevice> {
    const stamp = (await deps.ensureClock()).send();
    return signOwn({ id: stamp.node, publicKey, label: label(), addedAt: Date.now(), hlc: stamp });
  }

  async function ensureGroup(): Promise<string> {
    const held = await readGroup(storage, groupKey);
    if (held) return held.groupKey;
    const publicKey = await shell.syncDevicePublicKey();
    const record = await ownRecord(publicKey);
    const group = { groupKey: randomToken(), roster: addDevice(emptyRoster(), record) };
    await writeGroup(storage, groupKey, group);
    return group.groupKey;
  }

  async function admissionSetup(
    publicKey: string,
    password: string | null | undefined,
    slot: PasswordSlot | null,
  ): Promise<Admission | undefined> {
    if (!password || !slot) return undefined;
    const saltB64 = encodeBase64(slot.salt);
    const admissionKey = await shell.syncAdmissionPublicKey(password, saltB64);
    const group = await readGroup(storage, groupKey);
    const own = group?.roster.devices.find((d) => d.publicKey === publicKey);
    if (!group || !own) return undefined;
    if (own.admissionKey !== admissionKey) {
      const stamp = (await deps.ensureClock()).send();
      const updated = await signOwn({ ...own, admissionKey, hlc: stamp });
      await writeGroup(storage, groupKey, { ...group, roster: addDevice(group.roster, updated) });
    }
    return { password, saltB64, adminId: own.id };
  }

  return {
    async inviteDevice(relayUrl, iceUrl, password) {
      checkRelayUrl(relayUrl);
      await deps.platform.storage.setMeta(SYNC_RELAY_KEY, relayUrl);
      await deps.platform.storage.setMeta(SYNC_ICE_URL_KEY, iceUrl ?? '');
      const group = await ensureGroup();
      const publicKey = await shell.syncDevicePublicKey();
      const psk = randomToken();
      const entries = await deps.readEntriesPayload();
      const { blob } = await deps.readDecodedBlob();
      const slot = getPasswordSlot(blob);
      const passwordCheck = slot
        ? {
            saltB64: encodeBase64(slot.salt),
            slotIdB64: encodeBase64(slot.slotId),
            verifierB64: encodeBase64(slot.verifier),
          }
        : undefined;
      const recoverySlots = getRecoverySlots(blob).map((s) => ({
        saltB64: encodeBase64(s.salt),
        slotIdB64: encodeBase64(s.slotId),
        verifierB64: encodeBase64(s.verifier),
        wrapIvB64: encodeBase64(s.wrapIv),
        wrappedVekB64: encodeBase64(s.wrappedVek),
      }));
      const admission = await admissionSetup(publicKey, password, slot);
      const roster = (await readGroup(storage, groupKey))?.roster ?? emptyRoster();

      enrolmentListener?.();
      const stop = shell.onSyncEvent((event) => {
        if (event.kind !== 'enrolled' || typeof event.entryJson !== 'string') return;
        let record: RosterDevice;
        try {
          record = checkRoster({ devices: [JSON.parse(event.entryJson)], revoked: [] }).devices[0]!;
        } catch {
          return;
        }
        if (enrolmentListener === stop) enrolmentListener = undefined;
        stop();
        void (async () => {
          const admitted = await addAdmission(admission, record);
          const held = await readGroup(storage, groupKey);
          if (held) await writeGroup(storage, groupKey, { ...held, roster: addDevice(held.roster, admitted) });
        })().catch((e: unknown) => console.warn('[sync] new device not added to the roster:', errorText(e)));
      });
      enrolmentListener = stop;

      const exp = Date.now() + PAIRING_CODE_LIFETIME_MS;
      await shell.startEnrollInvite({
        relayUrl,
        iceUrl: iceUrl ?? '',
        groupKeyB64: group,
        psk,
        roster,
        entries,
        passwordCheck,
        recoverySlots,
        ...(admission ? { admission } : {}),
      });
      return encodePairingCode({
        v: 1,
        groupKey: group,
        inviterPub: publicKey,
        psk,
        relay: relayUrl,
        ...(iceUrl ? { iceUrl } : {}),
        exp,
      });
    },

    async joinGroup(text, method) {
      const code = decodePairingCode(text.trim());
      if (pairingCodeExpired(code)) throw new Error(syncGroupTexts.expiredCode());
      checkRelayUrl(code.relay);
      await deps.rotateDeviceId();
      const publicKey = await shell.syncDevicePublicKey();
      const own = await ownRecord(publicKey);
      const outcome = new Promise<{ vaultBlob: Uint8Array; roster: unknown }>((resolve, reject) => {
        const stop = shell.onSyncEvent((event: { kind: string } & Record<string, unknown>) => {
          const e = event as SyncEvent;
          if (e.kind === 'joined') {
            stop();
            resolve({ vaultBlob: e.vaultBlob, roster: e.roster });
          } else if (e.kind === 'join-error') {
            stop();
            reject(new Error(e.message || syncGroupTexts.joinFailed()));
          }
        });
      });
      let joined: { vaultBlob: Uint8Array; roster: unknown };
      try {
        await shell.startEnrollJoin({
          relayUrl: code.relay,
          iceUrl: code.iceUrl ?? '',
          groupKeyB64: code.groupKey,
          psk: code.psk,
          inviterPub: code.inviterPub,
          ownEntry: own,
          password: method.password,
          ...(code.exp !== undefined ? { exp: code.exp } : {}),
        });
        joined = await outcome;
      } catch (e) {
        await shell.stopSyncSpike().catch(() => {});
        throw e;
      }
      await storage.writeVaultBlob(joined.vaultBlob);
      let received: Roster;
      try {
        received = checkRoster(joined.roster);
      } catch {
        received = emptyRoster();
      }
      await writeGroup(storage, groupKey, { groupKey: code.groupKey, roster: addDevice(received, own) });
      await deps.platform.storage.setMeta(SYNC_RELAY_KEY, code.relay);
      await deps.platform.storage.setMeta(SYNC_ICE_URL_KEY, code.iceUrl ?? '');
      await shell.stopSyncSpike();
      await deps.unlock(method.password);
    },

    async removeDevice(id) {
      const group = await readGroup(storage, groupKey);
      if (!group) return;
      const stamp = (await deps.ensureClock()).send();
      await writeGroup(storage, groupKey, { ...group, roster: revokeDevice(group.roster, id, stamp) });
    },

    async ensureOwnEntrySigned() {
      if (!shell.syncSigningPublicKey || !shell.signRoster) return;
      for (let attempt = 0; attempt < 2; attempt++) {
        const group = await readGroup(storage, groupKey);
        if (!group) return;
        const publicKey = await shell.syncDevicePublicKey();
        const own = group.roster.devices.find((d) => d.publicKey === publicKey);
        if (!own || own.sig) return;
        const clock = await deps.ensureClock();
        clock.witness(own.hlc);
        const signed = await signOwn({ ...own, hlc: clock.send() });
        if (!signed.sigKey) return;
        const again = await readGroup(storage, groupKey);
        const now = again?.roster.devices.find((d) => d.publicKey === publicKey);
        if (again && now && rosterSigningText(now) === rosterSigningText(own)) {
          await writeGroup(storage, groupKey, { ...again, roster: addDevice(again.roster, signed) });
          return;
        }
      }
    },
  };
}

/** The sync feature as the vault session takes it. */
export const syncGroupModule: DeviceSyncModule = {
  createSyncGroup: (deps) => createSyncGroup(deps, () => globalThis.navigator?.userAgent ?? ''),
  async findVaultOfPairingCode(text, vaults, storage) {
    const code = decodePairingCode(text);
    for (const vault of vaults) {
      const group = await readGroup(storage, `${SYNC_GROUP_KEY}:${vault.id}`);
      if (group?.groupKey === code.groupKey) return vault.id;
    }
    return null;
  },
};
