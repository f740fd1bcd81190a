// The page-side formats of a sync group: roster records and the roster with its merge and filter, the device pairing
// code that invites a new device, and the bundle the inviting device sends it. Every codec checks its schema; a
// parser's own message is never passed on, because it quotes the text it choked on and these texts carry keys.
import { t } from '@lingui/core/macro';
import { z } from 'zod';
import { decodeBase64, encodeBase64 } from '../../core/encoding/base64';
import { checkEntriesPayload, syncStampSchema, type EntriesPayload } from '../../core/vault/entries-payload';
import { compareStamps, isFutureStamp, type SyncStamp } from '../../core/vault/hlc';
import { PAIRING_CODE_PREFIX } from './constants';

const text = z.string().min(1);
const wholeMs = z.number().int().min(0).max(Number.MAX_SAFE_INTEGER);

// Key orders are the written orders: a checked value is rebuilt in shape order without unknown keys.
const rosterDeviceSchema = z.object({
  id: text,
  publicKey: text,
  label: z.string(),
  addedAt: wholeMs,
  hlc: syncStampSchema,
  sigKey: text.optional(),
  sig: text.optional(),
  admissionKey: text.optional(),
  admission: z.object({ by: text, sig: text }).optional(),
});

const tombstoneSchema = z.object({ id: text, hlc: syncStampSchema });

const rosterSchema = z.object({ devices: z.array(rosterDeviceSchema), revoked: z.array(tombstoneSchema) });

const pairingCodeSchema = z.object({
  v: z.literal(1),
  groupKey: text,
  inviterPub: text,
  psk: text,
  relay: text,
  iceUrl: z.string().optional(),
  exp: z.number().int().positive().max(Number.MAX_SAFE_INTEGER).optional(),
});

const passwordCheckSchema = z.object({ saltB64: z.string(), slotIdB64: z.string(), verifierB64: z.string() });
const recoverySlotSchema = z.object({
  saltB64: z.string(),
  slotIdB64: z.string(),
  verifierB64: z.string(),
  wrapIvB64: z.string(),
  wrappedVekB64: z.string(),
});

const bundleSchema = z.object({
  vek: text,
  roster: rosterSchema,
  entries: z.unknown(),
  primaryPasswordCheck: passwordCheckSchema.optional(),
  recoverySlots: z.array(recoverySlotSchema).optional(),
});

export type RosterDevice = z.infer<typeof rosterDeviceSchema>;
export interface RosterTombstone {
  id: string;
  hlc: SyncStamp;
}
export interface Roster {
  devices: RosterDevice[];
  revoked: RosterTombstone[];
}
export interface SyncGroup {
  groupKey: string;
  roster: Roster;
}
export type DevicePairingCode = z.infer<typeof pairingCodeSchema>;
export type EnrollBundle = Omit<z.infer<typeof bundleSchema>, 'entries'> & { entries: EntriesPayload };

export const emptyRoster = (): Roster => ({ devices: [], revoked: [] });

function check<T>(schema: z.ZodType<T>, value: unknown, what: string): T {
  const result = schema.safeParse(value);
  if (result.success) return result.data;
  const issue = result.error.issues[0]!;
  const at = issue.path.map(String).join('.') || '<root>';
  throw new Error(`${what} failed validation (${at}: ${issue.message})`);
}

function parseJson(text: string, what: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`${what} is not valid JSON`);
  }
}

export const checkRoster = (value: unknown): Roster => check(rosterSchema, value, 'roster');
export const encodeRoster = (roster: Roster): string => JSON.stringify(checkRoster(roster));
export const decodeRoster = (json: string): Roster => checkRoster(parseJson(json, 'roster'));

function checkBundle(value: unknown): EnrollBundle {
  const bundle = check(bundleSchema, value, 'enrolment bundle');
  let entries: EntriesPayload;
  try {
    entries = checkEntriesPayload(bundle.entries);
  } catch (e) {
    throw new Error(`enrolment bundle failed validation (entries: ${e instanceof Error ? e.message : String(e)})`);
  }
  return { ...bundle, entries };
}
export const encodeBundle = (bundle: EnrollBundle): string => JSON.stringify(checkBundle(bundle));
export const decodeBundle = (json: string): EnrollBundle => checkBundle(parseJson(json, 'enrolment bundle'));

/** The text a roster record's signatures cover: everything but the label and the signatures themselves. */
export function rosterSigningText(record: RosterDevice): string {
  return JSON.stringify([
    record.id,
    record.publicKey,
    record.sigKey ?? '',
    record.admissionKey ?? '',
    record.addedAt,
    record.hlc.wall,
    record.hlc.counter,
    record.hlc.node,
  ]);
}

/** The record signed with `sigKey`: the key is set first so that the signature covers it. */
export async function signRecord(
  record: RosterDevice,
  sigKey: string,
  sign: (message: string) => Promise<string>,
): Promise<RosterDevice> {
  const keyed = { ...record, sigKey };
  delete keyed.sig;
  const sig = await sign(rosterSigningText(keyed));
  return check(rosterDeviceSchema, { ...keyed, sig }, 'roster record');
}

// The record with the greatest stamp per id; a later record replaces a held one only with a strictly greater stamp
// and keeps its place, so a map's order is the order of first appearance.
function latestById<T extends { id: string; hlc: SyncStamp }>(into: Map<string, T>, records: readonly T[]): void {
  for (const record of records) {
    const held = into.get(record.id);
    if (!held || compareStamps(record.hlc, held.hlc) > 0) into.set(record.id, record);
  }
}

/** Record by record, the later stamp wins (a's on a tie); a revoked device never comes back, whatever the stamps. */
export function mergeRosters(a: Roster, b: Roster): Roster {
  const ownA = new Map<string, RosterDevice>();
  const ownB = new Map<string, RosterDevice>();
  const tombsA = new Map<string, RosterTombstone>();
  const tombsB = new Map<string, RosterTombstone>();
  latestById(ownA, a.devices);
  latestById(ownB, b.devices);
  latestById(tombsA, a.revoked);
  latestById(tombsB, b.revoked);
  const devices = new Map(ownA);
  latestById(devices, [...ownB.values()]);
  const revoked = new Map(tombsA);
  latestById(revoked, [...tombsB.values()]);
  return { devices: [...devices.values()].filter((d) => !revoked.has(d.id)), revoked: [...revoked.values()] };
}

/** Without the records and tombstones stamped more than five minutes ahead of `now`. */
export function dropFutureRosterStamps(roster: Roster, now: number = Date.now()): Roster {
  return {
    devices: roster.devices.filter((d) => !isFutureStamp(d.hlc, now)),
    revoked: roster.revoked.filter((r) => !isFutureStamp(r.hlc, now)),
  };
}

export const mergeIncomingRoster = (local: Roster, incoming: Roster, now: number = Date.now()): Roster =>
  mergeRosters(local, dropFutureRosterStamps(incoming, now));

export const addDevice = (roster: Roster, record: RosterDevice): Roster =>
  mergeRosters(roster, { devices: [record], revoked: [] });

export const revokeDevice = (roster: Roster, id: string, stamp: SyncStamp): Roster =>
  mergeRosters(roster, { devices: [], revoked: [{ id, hlc: stamp }] });

export const liveDevices = (roster: Roster): RosterDevice[] => mergeRosters(roster, emptyRoster()).devices;

export const rosterRequireSignatures = false;
export const rosterRequireAdmission = false;

type Validity = (record: RosterDevice) => boolean | Promise<boolean>;

/**
 * The incoming roster without the records this device must not take: revoked ids, records whose signing key differs
 * from the one this device pinned, forged signatures and forged admissions. Tombstones all pass.
 */
export async function filterIncomingRoster(
  local: Roster,
  incoming: Roster,
  signatureValid: Validity,
  admissionValid: Validity,
  require: { signatures: boolean; admission: boolean } = {
    signatures: rosterRequireSignatures,
    admission: rosterRequireAdmission,
  },
): Promise<Roster> {
  const revokedIds = new Set(local.revoked.map((r) => r.id));
  const pinned = new Map<string, string>();
  for (const d of local.devices) if (d.sigKey) pinned.set(d.id, d.sigKey);

  async function keep(record: RosterDevice): Promise<boolean> {
    if (revokedIds.has(record.id)) return false;
    const pin = pinned.get(record.id);
    if (pin !== undefined) return record.sigKey === pin && record.sig !== undefined && (await signatureValid(record));
    if (record.sigKey !== undefined && record.sig !== undefined) {
      if (!(await signatureValid(record))) return false;
    } else if (record.sigKey === undefined && record.sig === undefined) {
      if (require.signatures) return false;
    } else return false;
    if (record.admission !== undefined) return admissionValid(record);
    return !require.admission;
  }

  const devices: RosterDevice[] = [];
  for (const record of incoming.devices) if (await keep(record)) devices.push(record);
  return { devices, revoked: [...incoming.revoked] };
}

/** How long a new pairing code is meant to live, and how long after that it is still taken. */
export const PAIRING_CODE_LIFETIME_MS = 180_000;
export const PAIRING_CODE_GRACE_MS = 60_000;

export function encodePairingCode(code: DevicePairingCode): string {
  const plain = { ...code };
  if (plain.iceUrl === '') delete plain.iceUrl;
  const json = JSON.stringify(check(pairingCodeSchema, plain, 'pairing code'));
  return PAIRING_CODE_PREFIX + encodeBase64(new TextEncoder().encode(json));
}

export function decodePairingCode(input: string): DevicePairingCode {
  const trimmed = input.trim();
  if (!trimmed.startsWith(PAIRING_CODE_PREFIX)) throw new Error(t`not a corvane pairing code`);
  const bytes = decodeBase64(trimmed.slice(PAIRING_CODE_PREFIX.length));
  let json: string;
  try {
    json = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error('pairing code is not UTF-8');
  }
  return check(pairingCodeSchema, parseJson(json, 'pairing code'), 'pairing code');
}

/** A code counts as expired from a minute after its `exp`; one without `exp` never expires. */
export const pairingCodeExpired = (code: DevicePairingCode, now: number = Date.now()): boolean =>
  code.exp !== undefined && now - PAIRING_CODE_GRACE_MS > code.exp;

/** 32 random bytes as Base64: group keys and pre-shared keys. */
export function randomToken(): string {
  return encodeBase64(crypto.getRandomValues(new Uint8Array(32)));
}
