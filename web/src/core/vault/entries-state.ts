// The decrypted vault state held while a vault is open, and how it is opened from an entries payload.
import { JsonBytes } from '../encoding/json-text';
import { runWhole, type Steps } from '../scheduling/slices';
import { payloadTextSteps } from './payload-text';
import { compareStamps, type SyncStamp } from './hlc';
import type { EncryptedPayload, PagesPayload, PagesRecord, VaultCrypto } from './platform-api';
import {
  checkEntriesPayload,
  mergeRecords,
  mergeSettings,
  plainSealed,
  plainStamp,
  type EntriesPayload,
  type SealedEntry,
  type SyncedSettings,
} from './entries-payload';
import { repairDecryptedEntry, type VaultEntry } from './entry-schema';

export interface EntriesState {
  /** The live entries in payload order. */
  entries: readonly VaultEntry[];
  /** The stamp of each live entry. */
  stamps: ReadonlyMap<string, SyncStamp>;
  /** Deleted ids and the stamps of their deletion. */
  tombstones: ReadonlyMap<string, SyncStamp>;
  settings?: SyncedSettings;
  /**
   * Records that did not open (damaged, or sealed under another key). They are written back unchanged with
   * every save, so a record that cannot be read now is never lost.
   */
  unreadable?: readonly SealedEntry[];
}

export function emptyEntriesState(): EntriesState {
  return { entries: [], stamps: new Map(), tombstones: new Map() };
}

function encryptedPart(record: SealedEntry): EncryptedPayload {
  return { ciphertext: record.ciphertext, iv: record.iv, wrappedDek: record.wrappedDek, dekIv: record.dekIv };
}

/** Records per opening call; a large vault is opened in a few calls that overlap. */
export const OPEN_BATCH = 2500;

// Opens records lo..hi; a failing batch is split in two until the failing records stand alone, so one bad
// record among thousands costs a few dozen calls instead of one call per record.
async function openRange(
  crypto: Pick<VaultCrypto, 'decryptEntries'>,
  records: readonly SealedEntry[],
  lo: number,
  hi: number,
  texts: (string | undefined)[],
): Promise<void> {
  if (lo >= hi) return;
  try {
    const opened = await crypto.decryptEntries(records.slice(lo, hi).map(encryptedPart));
    opened.forEach((text, i) => (texts[lo + i] = text));
  } catch {
    if (hi - lo === 1) return;
    const mid = lo + Math.floor((hi - lo) / 2);
    await openRange(crypto, records, lo, mid, texts);
    await openRange(crypto, records, mid, hi, texts);
  }
}

function parseEntryText(id: string, text: string | undefined): VaultEntry | undefined {
  if (text === undefined) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  // One copy: the record's id first, in place of any id the text itself carries.
  const entry = { id, ...repairDecryptedEntry(value as Record<string, unknown>) };
  entry.id = id;
  return entry as VaultEntry;
}

/** One record per id, the greatest stamp winning, in order of first appearance. */
function latestById<T extends { id: string; hlc: SyncStamp }>(records: readonly T[]): T[] {
  const index = new Map<string, T>();
  for (const r of records) {
    const held = index.get(r.id);
    if (!held || compareStamps(r.hlc, held.hlc) > 0) index.set(r.id, r);
  }
  return [...index.values()];
}

/**
 * Decrypts every entry of a payload. When the batch fails while the vault is unlocked, the records are opened
 * apart; those that still do not open are kept sealed in `unreadable` and counted, and the rest load.
 */
export async function openEntriesPayload(
  crypto: Pick<VaultCrypto, 'decryptEntries' | 'isLocked'>,
  payload: EntriesPayload,
): Promise<{ state: EntriesState; unreadableCount: number }> {
  const records = latestById(payload.entries);
  const texts = new Array<string | undefined>(records.length);
  // A few large batches issued together, so the page encodes and decodes one while native code opens another.
  const batches: Promise<void>[] = [];
  for (let lo = 0; lo < records.length; lo += OPEN_BATCH) {
    const hi = Math.min(lo + OPEN_BATCH, records.length);
    batches.push(
      crypto.decryptEntries(records.slice(lo, hi).map(encryptedPart)).then(
        (opened) => opened.forEach((text, i) => (texts[lo + i] = text)),
        async (e: unknown) => {
          // Without the key nothing opens: that is a locked vault, not damaged records.
          if (await crypto.isLocked()) throw e;
          await openRange(crypto, records, lo, hi, texts);
        },
      ),
    );
  }
  await Promise.all(batches);

  const entries: VaultEntry[] = [];
  const stamps = new Map<string, SyncStamp>();
  const unreadable: SealedEntry[] = [];
  records.forEach((record, i) => {
    const entry = parseEntryText(record.id, texts[i]);
    if (entry) {
      entries.push(entry);
      stamps.set(record.id, record.hlc);
    } else {
      unreadable.push(record);
    }
  });
  const tombstones = new Map(latestById(payload.tombstones).map((t) => [t.id, t.hlc] as const));
  const state: EntriesState = { entries, stamps, tombstones };
  if (payload.settings) state.settings = payload.settings;
  if (unreadable.length) {
    state.unreadable = unreadable;
    console.warn(`[vault] ${unreadable.length} entries could not be opened; they are kept unchanged`);
  }
  return { state, unreadableCount: unreadable.length };
}

type StateRecord = { id: string; hlc: SyncStamp; entry?: VaultEntry; sealed?: SealedEntry };

/**
 * The state merged with a payload as `mergePayloads` merges two payloads (per id the greater stamp wins, deletions
 * kept, the state's side on equal stamps): the state's entries stay the objects they are, and only the payload's
 * records that win are opened. `fromPayload` tells whether anything of the payload won.
 */
export async function mergeStateWithPayload(
  crypto: Pick<VaultCrypto, 'decryptEntries' | 'isLocked'>,
  state: EntriesState,
  payload: EntriesPayload,
): Promise<{ state: EntriesState; fromPayload: boolean }> {
  const mine: StateRecord[] = state.entries.map((entry) => {
    const hlc = state.stamps.get(entry.id);
    if (!hlc) throw new Error(`missing sync stamp for entry ${entry.id}`);
    return { id: entry.id, hlc, entry };
  });
  for (const sealed of state.unreadable ?? []) mine.push({ id: sealed.id, hlc: sealed.hlc, sealed });
  const tombstones = [...state.tombstones].map(([id, hlc]) => ({ id, hlc }));
  const theirs: StateRecord[] = payload.entries.map((sealed) => ({ id: sealed.id, hlc: sealed.hlc, sealed }));
  const merged = mergeRecords({ records: mine, tombstones }, { records: theirs, tombstones: payload.tombstones });

  const ours = new Set<StateRecord>(mine);
  const won = merged.records.filter((r) => !ours.has(r));
  const lostHere = merged.records.length - won.length < mine.length;
  const newTombstones =
    merged.tombstones.length !== state.tombstones.size ||
    merged.tombstones.some((t) => t.hlc !== state.tombstones.get(t.id));
  const settings = mergeSettings(state.settings, payload.settings);
  const newSettings =
    settings !== undefined && Object.entries(settings).some(([key, s]) => state.settings?.[key] !== s);
  if (won.length === 0 && !lostHere && !newTombstones && !newSettings) return { state, fromPayload: false };

  // The payload's winners opened as a load opens them; those that do not open stay sealed.
  const opened = await openEntriesPayload(crypto, {
    entries: won.map((r) => r.sealed!),
    tombstones: [],
  });
  const openedById = new Map(opened.state.entries.map((e) => [e.id, e] as const));
  const entries: VaultEntry[] = [];
  const stamps = new Map<string, SyncStamp>();
  const unreadable: SealedEntry[] = [];
  for (const record of merged.records) {
    const entry = record.entry ?? openedById.get(record.id);
    if (entry) {
      entries.push(entry);
      stamps.set(record.id, record.hlc);
    } else {
      unreadable.push(record.sealed!);
    }
  }
  const next: EntriesState = {
    entries,
    stamps,
    tombstones: new Map(merged.tombstones.map((t) => [t.id, t.hlc] as const)),
  };
  if (settings) next.settings = settings;
  if (unreadable.length) next.unreadable = unreadable;
  return { state: next, fromPayload: true };
}

/**
 * The state merged with another opened state (the file as it is now) as `mergePayloads` merges two payloads: per id
 * the greater stamp wins, deletions kept, `mine` on equal stamps. `fromOther` tells whether anything of it won.
 */
export function mergeStates(mine: EntriesState, other: EntriesState): { state: EntriesState; fromOther: boolean } {
  const records = (state: EntriesState): StateRecord[] => {
    const out: StateRecord[] = state.entries.map((entry) => {
      const hlc = state.stamps.get(entry.id);
      if (!hlc) throw new Error(`missing sync stamp for entry ${entry.id}`);
      return { id: entry.id, hlc, entry };
    });
    for (const sealed of state.unreadable ?? []) out.push({ id: sealed.id, hlc: sealed.hlc, sealed });
    return out;
  };
  const tombstones = (state: EntriesState) => [...state.tombstones].map(([id, hlc]) => ({ id, hlc }));
  const ours = records(mine);
  const merged = mergeRecords(
    { records: ours, tombstones: tombstones(mine) },
    { records: records(other), tombstones: tombstones(other) },
  );
  const kept = new Set<StateRecord>(ours);
  const settings = mergeSettings(mine.settings, other.settings);
  const fromOther =
    merged.records.some((r) => !kept.has(r)) ||
    merged.records.length !== ours.length ||
    merged.tombstones.some((t) => t.hlc !== mine.tombstones.get(t.id)) ||
    Object.entries(settings ?? {}).some(([key, v]) => mine.settings?.[key] !== v);
  if (!fromOther) return { state: mine, fromOther };
  const state: EntriesState = {
    entries: merged.records.flatMap((r) => (r.entry ? [r.entry] : [])),
    stamps: new Map(merged.records.flatMap((r) => (r.entry ? [[r.id, r.hlc] as const] : []))),
    tombstones: new Map(merged.tombstones.map((t) => [t.id, t.hlc] as const)),
  };
  const unreadable = merged.records.flatMap((r) => (r.entry ? [] : [r.sealed!]));
  if (settings) state.settings = settings;
  if (unreadable.length) state.unreadable = unreadable;
  return { state, fromOther };
}

/** How native code and the pages begin the complaint about a payload that opened but is not of the right form. */
export const INVALID_PAYLOAD_TEXT = 'entries payload failed validation';

/** Thrown when the opened payload is not of the pages' form; the vault is then not one this version reads. */
export class PagesPayloadError extends Error {
  constructor(detail: string) {
    super(`${INVALID_PAYLOAD_TEXT} (${detail})`);
    this.name = 'PagesPayloadError';
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * The state of a payload opened natively in the pages' form (entries that opened, records that did not), read as
 * `openEntriesPayload` reads a payload: one record per id, the greatest stamp winning; `stamps` are every stamp the
 * payload holds, for the clock to witness.
 */
export function stateFromPagesPayload(opened: unknown): PagesPayloadState {
  return runWhole(pagesPayloadSteps(opened));
}

export interface PagesPayloadState {
  state: EntriesState;
  stamps: SyncStamp[];
}

/**
 * `stateFromPagesPayload` as steps, one per record: a large vault is read in slices (see `runSliced`). The payload
 * may come as its JSON text, which is read in runs of records too and then cleared.
 */
export function* pagesPayloadSteps(given: unknown): Steps<PagesPayloadState> {
  let opened = given;
  if (given instanceof JsonBytes) {
    try {
      opened = yield* payloadTextSteps(given.utf8);
    } finally {
      given.utf8.fill(0);
    }
  }
  if (!isObject(opened) || !Array.isArray(opened.entries)) throw new PagesPayloadError('entries: expected a list');
  let rest: EntriesPayload;
  try {
    rest = checkEntriesPayload({ entries: [], tombstones: opened.tombstones, settings: opened.settings });
  } catch (e) {
    throw new PagesPayloadError(e instanceof Error ? e.message : String(e));
  }
  const items: unknown[] = opened.entries;
  const records: { id: string; hlc: SyncStamp; entry?: Record<string, unknown>; sealed?: SealedEntry }[] = [];
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    const hlc = isObject(item) ? plainStamp(item.hlc) : undefined;
    if (!isObject(item) || typeof item.id !== 'string' || !hlc) throw new PagesPayloadError(`entries.${i}`);
    const { id } = item;
    if (isObject(item.entry)) {
      records.push({ id, hlc, entry: item.entry });
    } else {
      const sealed = isObject(item.sealed) ? plainSealed({ ...item.sealed, id, hlc }) : undefined;
      if (!sealed) throw new PagesPayloadError(`entries.${i}`);
      records.push({ id, hlc, sealed });
    }
    yield;
  }

  const entries: VaultEntry[] = [];
  const stamps = new Map<string, SyncStamp>();
  const unreadable: SealedEntry[] = [];
  for (const record of latestById(records)) {
    if (record.entry) {
      // One copy: the record's id first, in place of any id the text itself carries.
      const entry = { id: record.id, ...repairDecryptedEntry(record.entry) };
      entry.id = record.id;
      entries.push(entry as VaultEntry);
      stamps.set(record.id, record.hlc);
    } else {
      unreadable.push(record.sealed!);
    }
    yield;
  }
  const tombstones = new Map(latestById(rest.tombstones).map((t) => [t.id, t.hlc] as const));
  const state: EntriesState = { entries, stamps, tombstones };
  if (rest.settings) state.settings = rest.settings;
  if (unreadable.length) {
    state.unreadable = unreadable;
    console.warn(`[vault] ${unreadable.length} entries could not be opened; they are kept unchanged`);
  }
  return { state, stamps: [...records.map((r) => r.hlc), ...rest.tombstones.map((t) => t.hlc)] };
}

/** The state in the pages' form, for sealing natively: every entry is sealed again, unreadable records kept. */
export function pagesPayloadOf(state: EntriesState): PagesPayload {
  const entries: PagesRecord[] = state.entries.map((entry) => {
    const { id, ...fields } = entry;
    const stamp = state.stamps.get(id);
    if (!stamp) throw new Error(`missing sync stamp for entry ${id}`);
    return { id, hlc: stamp, entry: fields };
  });
  for (const { id, hlc, ...sealed } of state.unreadable ?? []) entries.push({ id, hlc, sealed });
  // Tombstones and settings as the schema writes them.
  const { tombstones, settings } = checkEntriesPayload({
    entries: [],
    tombstones: [...state.tombstones].map(([id, hlc]) => ({ id, hlc })),
    ...(state.settings ? { settings: state.settings } : {}),
  });
  return settings ? { entries, tombstones, settings } : { entries, tombstones };
}
