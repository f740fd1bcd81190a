// The entries payload: the plaintext inside a vault file, with every entry still sealed on its own, the tombstones
// of deleted entries and the synced settings. Merging works on stamps alone, so no entry is ever decrypted here.
import { z } from 'zod';
import { compareStamps, isFutureStamp, type SyncStamp } from './hlc';

const stampNumber = z.number().int().min(0).max(Number.MAX_SAFE_INTEGER);

export const syncStampSchema = z.object({
  wall: stampNumber,
  counter: stampNumber,
  node: z.string().min(1),
});

// Key orders below are the written orders: parsing rebuilds each object in shape order and drops other keys.
const sealedEntrySchema = z.object({
  id: z.string(),
  wrappedDek: z.string(),
  dekIv: z.string(),
  ciphertext: z.string(),
  iv: z.string(),
  hlc: syncStampSchema,
});

const tombstoneSchema = z.object({ id: z.string(), hlc: syncStampSchema });

const syncedSettingSchema = z.object({ hlc: syncStampSchema, value: z.unknown().optional() });

const entriesPayloadSchema = z.object({
  entries: z.array(sealedEntrySchema),
  tombstones: z.array(tombstoneSchema),
  settings: z.record(z.string(), syncedSettingSchema).optional(),
});

export interface SealedEntry {
  id: string;
  wrappedDek: string;
  dekIv: string;
  ciphertext: string;
  iv: string;
  hlc: SyncStamp;
}

export interface Tombstone {
  id: string;
  hlc: SyncStamp;
}

export interface SyncedSetting {
  hlc: SyncStamp;
  value?: unknown;
}

export type SyncedSettings = Record<string, SyncedSetting>;

export interface EntriesPayload {
  entries: SealedEntry[];
  tombstones: Tombstone[];
  settings?: SyncedSettings;
}

// The schemas' own reading of the entry and tombstone lists, written out: zod costs more than the JSON parse itself
// on 10,000 entries. Any value it does not take as it stands goes through the schemas, which then give the result
// or the complaint, so both ways read the same payloads the same way.
const isStampNumber = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A stamp as the schema reads it, or undefined when it is not one. */
export function plainStamp(v: unknown): SyncStamp | undefined {
  if (!isRecord(v)) return undefined;
  const { wall, counter, node } = v;
  if (!isStampNumber(wall) || !isStampNumber(counter) || typeof node !== 'string' || node === '') return undefined;
  return { wall, counter, node };
}

/** A sealed record as the schema reads it, or undefined when it is not one. */
export function plainSealed(v: unknown): SealedEntry | undefined {
  if (!isRecord(v)) return undefined;
  const { id, wrappedDek, dekIv, ciphertext, iv, hlc } = v;
  if (typeof id !== 'string' || typeof wrappedDek !== 'string' || typeof dekIv !== 'string') return undefined;
  if (typeof ciphertext !== 'string' || typeof iv !== 'string') return undefined;
  const stamp = plainStamp(hlc);
  return stamp && { id, wrappedDek, dekIv, ciphertext, iv, hlc: stamp };
}

function plainTombstone(v: unknown): Tombstone | undefined {
  if (!isRecord(v)) return undefined;
  const { id, hlc } = v;
  const stamp = typeof id === 'string' ? plainStamp(hlc) : undefined;
  return stamp && { id: id as string, hlc: stamp };
}

function plainList<T>(list: unknown, read: (v: unknown) => T | undefined): T[] | undefined {
  if (!Array.isArray(list)) return undefined;
  const out: T[] = new Array<T>(list.length);
  for (let i = 0; i < list.length; i++) {
    const item = read(list[i]);
    if (item === undefined) return undefined;
    out[i] = item;
  }
  return out;
}

function plainPayload(payload: unknown): EntriesPayload | undefined {
  if (!isRecord(payload)) return undefined;
  const { entries, tombstones, settings } = payload;
  const e = plainList(entries, plainSealed);
  const t = e && plainList(tombstones, plainTombstone);
  if (!t) return undefined;
  const out: EntriesPayload = { entries: e!, tombstones: t };
  if (settings !== undefined) {
    // A handful of values: the schema reads them.
    const read = entriesPayloadSchema.shape.settings.safeParse(settings);
    if (!read.success) return undefined;
    out.settings = read.data as SyncedSettings;
  }
  return out;
}

/** The payload as the schema reads it; throws the schema's complaint when it is not one. */
export function checkEntriesPayload(payload: unknown): EntriesPayload {
  const plain = plainPayload(payload);
  if (plain) return plain;
  const result = entriesPayloadSchema.safeParse(payload);
  if (!result.success) {
    const first = result.error.issues
      .slice(0, 3)
      .map((i) => `${i.path.map(String).join('.') || '<root>'}: ${i.message}`);
    throw new Error(`entries payload failed validation (${first.join('; ')})`);
  }
  return result.data as EntriesPayload;
}

export function serializeEntriesPayload(payload: EntriesPayload): string {
  return JSON.stringify(checkEntriesPayload(payload));
}

export function parseEntriesPayload(text: string): EntriesPayload {
  return checkEntriesPayload(JSON.parse(text));
}

export function emptyEntriesPayload(): EntriesPayload {
  return { entries: [], tombstones: [] };
}

export function dropFutureStamps(payload: EntriesPayload, now: number = Date.now()): EntriesPayload {
  const out: EntriesPayload = {
    entries: payload.entries.filter((e) => !isFutureStamp(e.hlc, now)),
    tombstones: payload.tombstones.filter((t) => !isFutureStamp(t.hlc, now)),
  };
  if (payload.settings) {
    out.settings = {};
    for (const [key, setting] of Object.entries(payload.settings)) {
      if (!isFutureStamp(setting.hlc, now)) out.settings[key] = setting;
    }
  }
  return out;
}

// A later record of an id replaces the held one only with a strictly greater stamp; a replaced record keeps its
// id's place, so the map's order is the order of first appearance.
function indexInto<T extends { id: string; hlc: SyncStamp }>(index: Map<string, T>, records: readonly T[]): void {
  for (const record of records) {
    const held = index.get(record.id);
    if (!held || compareStamps(record.hlc, held.hlc) > 0) index.set(record.id, record);
  }
}

/**
 * Last writer wins per id: of the records and tombstones of both sides, the greatest stamp of each id is kept, and a
 * tombstone wins over a record with the same stamp. Records keep the order of first appearance, local first.
 */
export function mergeRecords<T extends { id: string; hlc: SyncStamp }>(
  local: { records: readonly T[]; tombstones: readonly Tombstone[] },
  remote: { records: readonly T[]; tombstones: readonly Tombstone[] },
): { records: T[]; tombstones: Tombstone[] } {
  const records = new Map<string, T>();
  indexInto(records, local.records);
  indexInto(records, remote.records);
  const tombstones = new Map<string, Tombstone>();
  indexInto(tombstones, local.tombstones);
  indexInto(tombstones, remote.tombstones);

  const merged: { records: T[]; tombstones: Tombstone[] } = { records: [], tombstones: [] };
  for (const [id, record] of records) {
    const tomb = tombstones.get(id);
    if (!tomb || compareStamps(record.hlc, tomb.hlc) > 0) merged.records.push(record);
  }
  for (const { id, hlc } of tombstones.values()) merged.tombstones.push({ id, hlc });
  return merged;
}

/** Each setting from the side with the greater stamp; the local one on equal stamps. */
export function mergeSettings(
  local: SyncedSettings | undefined,
  remote: SyncedSettings | undefined,
): SyncedSettings | undefined {
  if (local && remote) {
    const settings: SyncedSettings = { ...local };
    for (const [key, theirs] of Object.entries(remote)) {
      const ours = Object.hasOwn(settings, key) ? settings[key] : undefined;
      if (!ours || compareStamps(theirs.hlc, ours.hlc) > 0) settings[key] = theirs;
    }
    return settings;
  }
  return local || remote ? { ...(local ?? remote) } : undefined;
}

export function mergePayloads(local: EntriesPayload, remote: EntriesPayload): EntriesPayload {
  const { records, tombstones } = mergeRecords(
    { records: local.entries, tombstones: local.tombstones },
    { records: remote.entries, tombstones: remote.tombstones },
  );
  const merged: EntriesPayload = { entries: records, tombstones };
  const settings = mergeSettings(local.settings, remote.settings);
  if (settings) merged.settings = settings;
  return merged;
}

function stampIndex(records: readonly { id: string; hlc: SyncStamp }[]): Map<string, SyncStamp> {
  const index = new Map<string, { id: string; hlc: SyncStamp }>();
  indexInto(index, records);
  return new Map([...index].map(([id, r]) => [id, r.hlc]));
}

function sameStamps(a: Map<string, SyncStamp>, b: Map<string, SyncStamp>): boolean {
  if (a.size !== b.size) return false;
  for (const [id, stamp] of a) {
    const other = b.get(id);
    if (!other || compareStamps(stamp, other) !== 0) return false;
  }
  return true;
}

export function samePayloadStamps(a: EntriesPayload, b: EntriesPayload): boolean {
  const settingStamps = (p: EntriesPayload) =>
    new Map(Object.entries(p.settings ?? {}).map(([key, s]) => [key, s.hlc] as const));
  return (
    sameStamps(stampIndex(a.entries), stampIndex(b.entries)) &&
    sameStamps(stampIndex(a.tombstones), stampIndex(b.tombstones)) &&
    sameStamps(settingStamps(a), settingStamps(b))
  );
}

/** The entry stamps, then the tombstone stamps: what a clock witnesses of a payload it takes in. */
export function payloadStamps(payload: EntriesPayload): SyncStamp[] {
  return [...payload.entries.map((e) => e.hlc), ...payload.tombstones.map((t) => t.hlc)];
}

export interface MergeIo {
  readLocal(): Promise<EntriesPayload>;
  witnessRemote(stamps: SyncStamp[]): Promise<void> | void;
  writeMerged(payload: EntriesPayload): Promise<void>;
}

export async function mergeRemotePayload(
  io: MergeIo,
  remote: EntriesPayload,
  now: number = Date.now(),
): Promise<{ payload: EntriesPayload; changed: boolean }> {
  const r = dropFutureStamps(remote, now);
  const local = await io.readLocal();
  const merged = mergePayloads(local, r);
  const changed = !samePayloadStamps(local, merged);
  if (changed) {
    await io.witnessRemote(payloadStamps(r));
    await io.writeMerged(merged);
  }
  return { payload: merged, changed };
}

export interface PayloadReaderWriter {
  readEntriesPayload(): Promise<EntriesPayload>;
  writeEntriesBlob(payload: EntriesPayload): Promise<void>;
}

export function mergeIoFromStore(options: {
  store: PayloadReaderWriter;
  witnessRemote: (stamps: SyncStamp[]) => Promise<void> | void;
  onChanged?: () => Promise<void> | void;
}): MergeIo {
  const { store, witnessRemote, onChanged } = options;
  return {
    readLocal: () => store.readEntriesPayload(),
    witnessRemote,
    writeMerged: async (payload) => {
      await store.writeEntriesBlob(payload);
      await onChanged?.();
    },
  };
}
