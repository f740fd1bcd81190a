// Turns edits of plain entries into a new vault file: each operation stamps the change, re-seals every entry,
// writes the file and pushes the autofill projection. Operations never change the state they are given.
import { decodeBase64, encodeBase64 } from '../encoding/base64';
import type { JsonText } from '../encoding/json-text';
import { createPacer, createSlicer, isSlicedWorkStopped, runSliced, type Steps } from '../scheduling/slices';
import type { EntriesPayload, SealedEntry, SyncedSettings } from './entries-payload';
import { parseEntriesPayload, payloadStamps, serializeEntriesPayload } from './entries-payload';
import {
  mergeStates,
  mergeStateWithPayload,
  pagesPayloadOf,
  stateFromPagesPayload,
  type EntriesState,
} from './entries-state';
import { EntryTexts } from './entry-texts';
import { normalizeTags, sameTagList, tagKey, validateEntry, type PlainEntry, type VaultEntry } from './entry-schema';
import type { HybridClock, SyncStamp } from './hlc';
import { createPayloadStore, type PayloadStore, type ReadDecodedBlob } from './payload-store';
import { isNotPlainFile, type AutofillIndex, type VaultCrypto, type VaultStorage } from './platform-api';
import { decodeVaultBlob, encodeVaultBlob } from './vault-file';
import { toWellFormedDeep } from './well-formed';
import type { SerialQueue } from './serial-queue';

/** `touch` writes at most once per entry in this time. */
export const TOUCH_INTERVAL_MS = 60_000;
export const MAX_PASSWORD_HISTORY = 5;

export const ENTRY_GONE_TEXT =
  'This entry no longer exists; it may have been deleted on another device. Your changes were not saved.';

/** Entry data as the forms and importers give it: a plain entry, whose id (if any) is ignored. */
export type EntryData = PlainEntry & { id?: string };

export interface VaultEngine extends PayloadStore {
  add(state: EntriesState, data: EntryData): Promise<EntriesState>;
  importMany(state: EntriesState, list: readonly EntryData[]): Promise<EntriesState>;
  update(state: EntriesState, id: string, data: EntryData): Promise<EntriesState>;
  setSetting(state: EntriesState, key: string, value: unknown): Promise<EntriesState>;
  touch(state: EntriesState, id: string): Promise<EntriesState>;
  remove(state: EntriesState, id: string): Promise<EntriesState>;
  removeMany(state: EntriesState, ids: readonly string[]): Promise<EntriesState>;
  setArchived(state: EntriesState, ids: readonly string[], archived: boolean): Promise<EntriesState>;
  setTags(
    state: EntriesState,
    ids: readonly string[],
    change: { add?: readonly string[]; remove?: readonly string[] },
  ): Promise<EntriesState>;
  sealAll(state: EntriesState): Promise<{ entriesIv: Uint8Array; entriesCiphertext: Uint8Array }>;
  /** The autofill index of these entries as the next save would push it. */
  autofillIndex(entries: readonly VaultEntry[]): JsonText;
  /** `autofillIndex` as steps, for a load that runs in slices. */
  autofillIndexSteps(entries: readonly VaultEntry[]): Steps<JsonText>;
  /**
   * `state` was just read from the file whose payload has this IV: a save made from it while the file is still that
   * one need not open the file again to find another writer's changes.
   */
  opened(state: EntriesState, iv: Uint8Array): void;
  /** Entries whose serialised texts the engine holds for the next save. */
  heldTexts(): number;
  /** Drops what the engine holds of the open vault: on lock, nothing of it stays. */
  forget(): void;
}

export interface VaultEngineOptions {
  crypto: Pick<
    VaultCrypto,
    'encryptEntries' | 'encryptWithVek' | 'decryptWithVek' | 'sealEntries' | 'decryptEntries' | 'isLocked'
  >;
  storage: Pick<VaultStorage, 'writeVaultBlob' | 'writeVaultEntries' | 'readVaultHead' | 'openVaultEntries'>;
  autofill: AutofillIndex;
  readDecodedBlob: ReadDecodedBlob;
  /** The vault's clock; the session makes it on first use. */
  clock: () => HybridClock | Promise<HybridClock>;
  /**
   * Held around each write of the file, shared with whatever else writes this vault's entries (sync's merges). A
   * save finds in the file what was written since its state was read and merges it in.
   */
  writeQueue?: SerialQueue;
  /**
   * After a vault is opened, how long the engine waits before serialising its entries for the first save, in slices
   * (that save would otherwise serialise every entry while the user waits).
   */
  warmAfterMs?: number;
}

/** An unlock's own work is done by then. */
export const WARM_AFTER_MS = 1000;

type Fields = Record<string, unknown>;

function withoutKeys(entry: object, ...keys: string[]): Fields {
  const out: Fields = { ...entry };
  for (const key of keys) delete out[key];
  return out;
}

/** Entries per sealing call; a large vault is sealed in a few calls that overlap. */
export const SEAL_BATCH = 2500;

/** The text sealed for an entry: its fields without the id, which the payload keeps beside the sealed record. */
function entryText(entry: VaultEntry): string {
  const { id: _id, ...fields } = entry;
  return JSON.stringify(fields);
}

/** Seals every entry with a fresh data key (one batch call, answers in entry order) and builds the payload. */
async function sealState(crypto: Pick<VaultCrypto, 'encryptEntries'>, state: EntriesState): Promise<EntriesPayload> {
  const stamps = state.entries.map((entry) => {
    const stamp = state.stamps.get(entry.id);
    if (!stamp) throw new Error(`missing sync stamp for entry ${entry.id}`);
    return stamp;
  });
  // A few large batches issued together: the page encodes the next one while native code seals the one before.
  const texts = state.entries.map(entryText);
  const batches = [];
  for (let at = 0; at < texts.length; at += SEAL_BATCH) {
    batches.push(crypto.encryptEntries(texts.slice(at, at + SEAL_BATCH)));
  }
  const sealed = (await Promise.all(batches)).flat();
  if (sealed.length !== state.entries.length) throw new Error('sealing answered a different number of entries');
  const entries: SealedEntry[] = sealed.map((p, i) => ({
    id: state.entries[i]!.id,
    wrappedDek: p.wrappedDek,
    dekIv: p.dekIv,
    ciphertext: p.ciphertext,
    iv: p.iv,
    hlc: stamps[i]!,
  }));
  if (state.unreadable) entries.push(...state.unreadable);
  const payload: EntriesPayload = {
    entries,
    tombstones: [...state.tombstones].map(([id, hlc]) => ({ id, hlc })),
  };
  if (state.settings) payload.settings = state.settings;
  return payload;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

function passwordHistory(old: VaultEntry, password: string, wall: number): Fields['passwordChangelog'] {
  if (old.type !== 'login') return undefined;
  const history = old.passwordChangelog?.length ? old.passwordChangelog : undefined;
  if (old.password === password || old.password === '') return history;
  return [{ value: old.password, changedAt: wall }, ...(history ?? [])].slice(0, MAX_PASSWORD_HISTORY);
}

export function createVaultEngine(options: VaultEngineOptions): VaultEngine {
  const { crypto, autofill } = options;
  const store = createPayloadStore({ ...options, verifyVekBeforeWrite: false });
  // Each entry serialised once, not once per save: an edit serialises the entry it changed.
  const texts = new EntryTexts();

  async function takeLease(): Promise<{ lease?: unknown }> {
    if (!autofill.beginIndexUpdate) return {};
    try {
      return { lease: await autofill.beginIndexUpdate() };
    } catch (e) {
      console.warn('[vault] no autofill index lease for this save:', e);
      return {};
    }
  }

  // Every entry sealed again and the payload over them: natively in one pass where the platform can.
  async function sealed(state: EntriesState): Promise<{ entriesIv: Uint8Array; entriesCiphertext: Uint8Array }> {
    if (crypto.sealEntries) {
      const { iv, ciphertext } = await crypto.sealEntries(pagesPayloadOf(state));
      return { entriesIv: decodeBase64(iv), entriesCiphertext: ciphertext };
    }
    const text = serializeEntriesPayload(await sealState(crypto, state));
    const { iv, ciphertext } = await crypto.encryptWithVek(text);
    return { entriesIv: decodeBase64(iv), entriesCiphertext: decodeBase64(ciphertext) };
  }

  // Answers the file's new entries IV when it is known without reading the file again.
  async function writeState(state: EntriesState): Promise<Uint8Array | undefined> {
    // Natively where the platform can: the file never crosses to the pages, and a live file it does not recognise
    // is left to the path below, which reads (and repairs) it here.
    if (options.storage.writeVaultEntries) {
      try {
        // In slices: after an import or a merge every entry is serialised, which would hold the window for long.
        await options.storage.writeVaultEntries(await runSliced(texts.payloadSteps(state), createSlicer()));
        return undefined;
      } catch (e) {
        if (!isNotPlainFile(e)) throw e;
      }
    }
    const payload = await sealed(state);
    // A fresh read: the slots may have changed since the entries were read (a new password, say).
    const { blob } = await options.readDecodedBlob();
    await options.storage.writeVaultBlob(encodeVaultBlob({ slots: blob.slots, ...payload }));
    return payload.entriesIv;
  }

  // Every write seals the payload under a fresh IV: the same IV is the same file.
  async function fileIv(): Promise<Uint8Array | undefined> {
    try {
      if (options.storage.readVaultHead) {
        return decodeVaultBlob((await options.storage.readVaultHead()).head).entriesIv;
      }
      return (await options.readDecodedBlob()).blob.entriesIv;
    } catch {
      return undefined;
    }
  }

  // The state this engine last wrote or read, and the IV of that file.
  let written: { state: EntriesState; iv: Uint8Array } | undefined;

  // Bumped when the open vault is forgotten: a warm-up started before stops.
  let opening = 0;
  let warmTimer: ReturnType<typeof setTimeout> | undefined;
  function warm(state: EntriesState): void {
    clearTimeout(warmTimer);
    const mine = ++opening;
    warmTimer = setTimeout(() => {
      runSliced(texts.payloadSteps(state), createSlicer({ wanted: () => mine === opening })).catch((e: unknown) => {
        if (!isSlicedWorkStopped(e)) console.warn('[vault] entries not serialised ahead of the first save:', e);
      });
    }, options.warmAfterMs ?? WARM_AFTER_MS);
  }

  // `next` with whatever the file holds that `base` (the state it was made from) lacks: a merge of a peer's
  // entries, or another writer's save, since `base` was read. A file that does not open is written over, as before.
  async function withFile(next: EntriesState, base: EntriesState): Promise<EntriesState> {
    if (written?.state === base) {
      const iv = await fileIv();
      if (iv && sameBytes(iv, written.iv)) return next;
    }
    // Opened where the file lies when the platform can: a large file never crosses to the pages.
    const { readVaultHead, openVaultEntries } = options.storage;
    if (readVaultHead && openVaultEntries) {
      try {
        const { head, rest } = await readVaultHead.call(options.storage);
        if (rest === 0) return next;
        const opened = await openVaultEntries.call(options.storage, decodeVaultBlob(head).entriesIv);
        const { state: file, stamps } = stateFromPagesPayload(opened);
        const merged = mergeStates(next, file);
        if (merged.fromOther) {
          const clock = await options.clock();
          for (const stamp of stamps) clock.witness(stamp);
        }
        return merged.state;
      } catch (e) {
        if (!isNotPlainFile(e)) {
          console.warn('[vault] the file did not open before this save; writing the screen state:', e);
          return next;
        }
      }
    }
    let payload;
    try {
      const { blob } = await options.readDecodedBlob();
      if (blob.entriesCiphertext.length === 0) return next;
      const text = await crypto.decryptWithVek(encodeBase64(blob.entriesIv), encodeBase64(blob.entriesCiphertext));
      payload = parseEntriesPayload(text);
    } catch (e) {
      console.warn('[vault] the file did not open before this save; writing the screen state:', e);
      return next;
    }
    const merged = await mergeStateWithPayload(crypto, next, payload);
    if (merged.fromPayload) {
      const clock = await options.clock();
      for (const stamp of payloadStamps(payload)) clock.witness(stamp);
    }
    return merged.state;
  }

  async function mergeAndWrite(next: EntriesState, base: EntriesState): Promise<EntriesState> {
    const state = await withFile(next, base);
    const iv = (await writeState(state)) ?? (await fileIv());
    written = iv ? { state, iv } : undefined;
    return state;
  }

  // The file is the commit point: once it is written, the new state is returned whatever the index does. The state
  // returned holds what the file held besides `base`, so the screen that adopts it shows that too.
  async function commit(next: EntriesState, base: EntriesState): Promise<EntriesState> {
    const taken = await takeLease();
    const state = await (options.writeQueue
      ? options.writeQueue.run(() => mergeAndWrite(next, base))
      : mergeAndWrite(next, base));
    options.writeQueue?.wrote?.();
    const projection = await runSliced(texts.autofillSteps(state.entries), createSlicer());
    try {
      await ('lease' in taken ? autofill.setIndex(projection, taken.lease) : autofill.setIndex(projection));
    } catch (e) {
      console.warn('[vault] autofill index not updated after save:', e);
    }
    return state;
  }

  async function stamp(): Promise<() => SyncStamp> {
    const clock = await options.clock();
    return () => clock.send();
  }

  function newEntry(data: EntryData, s: SyncStamp, updatedAt: number): VaultEntry {
    const fields = withoutKeys(data, 'id', 'passwordChangelog');
    return {
      id: globalThis.crypto.randomUUID(),
      ...fields,
      createdAt: data.createdAt ?? s.wall,
      updatedAt,
    } as VaultEntry;
  }

  async function removeMany(state: EntriesState, ids: readonly string[]): Promise<EntriesState> {
    const gone = new Set(ids);
    if (gone.size === 0) return state;
    const next = await stamp();
    const stamps = new Map(state.stamps);
    const tombstones = new Map(state.tombstones);
    for (const id of gone) {
      tombstones.set(id, next());
      stamps.delete(id);
    }
    const result: EntriesState = {
      ...state,
      entries: state.entries.filter((e) => !gone.has(e.id)),
      stamps,
      tombstones,
    };
    if (state.unreadable) result.unreadable = state.unreadable.filter((r) => !gone.has(r.id));
    return commit(result, state);
  }

  // Applies `change` to each listed live entry in list order; only entries it changes get a stamp.
  async function changeEach(
    state: EntriesState,
    ids: readonly string[],
    change: (entry: VaultEntry) => ((wall: number) => VaultEntry) | undefined,
  ): Promise<EntriesState> {
    const position = new Map(state.entries.map((e, i) => [e.id, i] as const));
    const planned: [number, (wall: number) => VaultEntry][] = [];
    for (const id of new Set(ids)) {
      const at = position.get(id);
      if (at === undefined) continue;
      const apply = change(state.entries[at]!);
      if (apply) planned.push([at, apply]);
    }
    if (planned.length === 0) return state;
    const next = await stamp();
    const entries = state.entries.slice();
    const stamps = new Map(state.stamps);
    for (const [at, apply] of planned) {
      const s = next();
      entries[at] = apply(s.wall);
      stamps.set(entries[at].id, s);
    }
    return commit({ ...state, entries, stamps }, state);
  }

  return {
    readEntriesPayload: () => store.readEntriesPayload(),
    writeEntriesBlob: (payload) => store.writeEntriesBlob(payload),

    async add(state, data) {
      const valid = validateEntry(data);
      const s = (await stamp())();
      const entry = newEntry(valid, s, s.wall);
      return commit(
        {
          ...state,
          entries: [...state.entries, entry],
          stamps: new Map(state.stamps).set(entry.id, s),
        },
        state,
      );
    },

    async importMany(state, list) {
      // Thousands of entries are checked and made in slices: the window keeps painting meanwhile.
      const pause = createPacer();
      const valid: EntryData[] = [];
      for (const data of list) {
        await pause();
        valid.push(validateEntry(data));
      }
      if (valid.length === 0) return state;
      const next = await stamp();
      const stamps = new Map(state.stamps);
      const added: VaultEntry[] = [];
      for (const data of valid) {
        await pause();
        const s = next();
        const entry = newEntry(data, s, data.updatedAt ?? s.wall);
        stamps.set(entry.id, s);
        added.push(entry);
      }
      return commit({ ...state, entries: [...state.entries, ...added], stamps }, state);
    },

    async update(state, id, data) {
      const valid = validateEntry(data);
      const at = state.entries.findIndex((e) => e.id === id);
      // Deleted meanwhile (by sync, say): refuse, so the form keeps what was typed instead of a silent no-op.
      if (at < 0) throw new Error(ENTRY_GONE_TEXT);
      const old = state.entries[at]!;
      const s = (await stamp())();
      const fields = withoutKeys(valid, 'id', 'lastUsedAt');
      if (valid.type === 'login') {
        delete fields.passwordChangelog;
        const history = passwordHistory(old, valid.password, s.wall);
        if (history) fields.passwordChangelog = history;
      }
      const lastUsedAt = valid.lastUsedAt ?? old.lastUsedAt;
      const entry = {
        id,
        ...fields,
        createdAt: old.createdAt ?? valid.createdAt ?? s.wall,
        updatedAt: s.wall,
        ...(lastUsedAt === undefined ? {} : { lastUsedAt }),
      } as VaultEntry;
      const entries = state.entries.slice();
      entries[at] = entry;
      return commit({ ...state, entries, stamps: new Map(state.stamps).set(id, s) }, state);
    },

    async setSetting(state, key, value) {
      const s = (await stamp())();
      const setting = value === undefined ? { hlc: s } : { hlc: s, value: toWellFormedDeep(value) };
      const settings: SyncedSettings = { ...state.settings, [key]: setting };
      return commit({ ...state, settings }, state);
    },

    async touch(state, id) {
      const at = state.entries.findIndex((e) => e.id === id);
      if (at < 0) return state;
      const s = (await stamp())();
      const old = state.entries[at]!;
      if (old.lastUsedAt !== undefined && s.wall - old.lastUsedAt < TOUCH_INTERVAL_MS) return state;
      const entries = state.entries.slice();
      entries[at] = { ...old, lastUsedAt: s.wall };
      return commit({ ...state, entries, stamps: new Map(state.stamps).set(id, s) }, state);
    },

    remove: (state, id) => removeMany(state, [id]),
    removeMany,

    setArchived(state, ids, archived) {
      return changeEach(state, ids, (entry) => {
        if ((entry.archivedAt !== undefined) === archived) return undefined;
        return archived
          ? (wall) => ({ ...entry, archivedAt: wall })
          : () => withoutKeys(entry, 'archivedAt') as VaultEntry;
      });
    },

    setTags(state, ids, change) {
      const added = normalizeTags(change.add) ?? [];
      const removed = new Set(
        (change.remove ?? []).flatMap((t) => (typeof t === 'string' && tagKey(t) !== '' ? [tagKey(t)] : [])),
      );
      if (added.length === 0 && removed.size === 0) return Promise.resolve(state);
      return changeEach(state, ids, (entry) => {
        // Entries read back from a vault may hold tags of any shape; normalizeTags drops what is not text.
        const held: unknown[] = Array.isArray(entry.tags) ? entry.tags : [];
        const kept = held.filter((t) => typeof t !== 'string' || !removed.has(tagKey(t)));
        const tags = normalizeTags([...kept, ...added]);
        if (sameTagList(entry.tags, tags)) return undefined;
        return () => (tags ? { ...entry, tags } : (withoutKeys(entry, 'tags') as VaultEntry));
      });
    },

    sealAll: sealed,
    opened: (state, iv) => {
      written = { state, iv };
      warm(state);
    },
    autofillIndex: (entries) => texts.autofill(entries),
    autofillIndexSteps: (entries) => texts.autofillSteps(entries),
    heldTexts: () => texts.size,
    forget: () => {
      clearTimeout(warmTimer);
      opening++;
      texts.clear();
      written = undefined;
    },
  };
}
