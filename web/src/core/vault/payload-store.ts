// Reads and writes the sealed entries payload inside the current vault file, keeping the file's slots, and falls
// back to the backup copy when the live file's payload does not open.
import { decodeBase64, encodeBase64 } from '../encoding/base64';
import {
  checkEntriesPayload,
  emptyEntriesPayload,
  mergeRecords,
  mergeSettings,
  parseEntriesPayload,
  payloadStamps,
  plainStamp,
  serializeEntriesPayload,
  type EntriesPayload,
} from './entries-payload';
import type { SyncStamp } from './hlc';
import {
  isNotPlainFile,
  type PagesPayload,
  type PagesRecord,
  type VaultCrypto,
  type VaultStorage,
} from './platform-api';
import { decodeVaultBlob, encodeVaultBlob, type VaultBlob } from './vault-file';

export type ReadDecodedBlob = () => Promise<{ blob: VaultBlob }>;

export interface PayloadStore {
  readEntriesPayload(): Promise<EntriesPayload>;
  writeEntriesBlob(payload: EntriesPayload): Promise<void>;
  /**
   * Merges a payload into the file where it lies, when the platform opens and seals files natively: the file never
   * crosses, and it is sealed and written once. Undefined when the platform cannot, or the file is not one it reads
   * in place; the caller then merges through the two calls above.
   */
  mergeInPlace?(
    remote: EntriesPayload,
    witness: (stamps: SyncStamp[]) => Promise<void> | void,
  ): Promise<{ changed: boolean } | undefined>;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The records, tombstones and settings of a file opened in place; undefined when it is not of that form. */
function openedRecords(opened: unknown): PagesPayload | undefined {
  if (!isObject(opened) || !Array.isArray(opened.entries)) return undefined;
  const records: PagesRecord[] = [];
  for (const item of opened.entries as unknown[]) {
    const hlc = isObject(item) ? plainStamp(item.hlc) : undefined;
    if (!isObject(item) || typeof item.id !== 'string' || !hlc) return undefined;
    if (!isObject(item.entry) && !isObject(item.sealed)) return undefined;
    records.push(item as unknown as PagesRecord);
  }
  const rest = checkEntriesPayload({ entries: [], tombstones: opened.tombstones, settings: opened.settings });
  return rest.settings
    ? { entries: records, tombstones: rest.tombstones, settings: rest.settings }
    : { entries: records, tombstones: rest.tombstones };
}

function sameBytes(a: Uint8Array | undefined, b: Uint8Array): boolean {
  if (a === undefined || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export const KEY_MISMATCH_TEXT = "Refusing to write: the loaded key doesn't match this vault's existing entries.";

function openPayloadText(crypto: Pick<VaultCrypto, 'decryptWithVek'>, blob: VaultBlob): Promise<string> {
  return crypto.decryptWithVek(encodeBase64(blob.entriesIv), encodeBase64(blob.entriesCiphertext));
}

export function createPayloadStore(options: {
  crypto: Pick<VaultCrypto, 'decryptWithVek' | 'encryptWithVek'>;
  storage: Pick<VaultStorage, 'writeVaultBlob' | 'readVaultHead' | 'openVaultEntries' | 'writeVaultEntries'>;
  readDecodedBlob: ReadDecodedBlob;
  verifyVekBeforeWrite?: boolean;
}): PayloadStore {
  const { crypto, storage, readDecodedBlob, verifyVekBeforeWrite = false } = options;
  // The stored entries this store last opened with the loaded key: a write over the very same bytes needs no
  // second decryption to know the key matches them (a merge reads and writes a large payload back to back).
  let opened: Uint8Array | undefined;
  const { readVaultHead, openVaultEntries, writeVaultEntries } = storage;
  const inPlace =
    readVaultHead && openVaultEntries && writeVaultEntries
      ? async (
          remote: EntriesPayload,
          witness: (stamps: SyncStamp[]) => Promise<void> | void,
        ): Promise<{ changed: boolean } | undefined> => {
          const { head, rest } = await readVaultHead.call(storage);
          let local: PagesPayload | undefined;
          if (rest === 0) local = { entries: [], tombstones: [] };
          else {
            try {
              // Opening the entries is the key check: a payload sealed under another key does not open.
              local = openedRecords(await openVaultEntries.call(storage, decodeVaultBlob(head).entriesIv));
            } catch (e) {
              if (isNotPlainFile(e)) return undefined;
              throw new Error(KEY_MISMATCH_TEXT, { cause: e });
            }
          }
          if (!local) return undefined;
          const theirs: PagesRecord[] = remote.entries.map(({ id, hlc, ...sealed }) => ({ id, hlc, sealed }));
          const merged = mergeRecords(
            { records: local.entries, tombstones: local.tombstones },
            { records: theirs, tombstones: remote.tombstones },
          );
          const mine = new Set(local.entries);
          const settings = mergeSettings(local.settings, remote.settings);
          const changed =
            merged.records.some((r) => !mine.has(r)) ||
            merged.records.length !== local.entries.length ||
            merged.tombstones.length !== local.tombstones.length ||
            merged.tombstones.some((t, i) => t.hlc !== local.tombstones[i]?.hlc) ||
            Object.entries(settings ?? {}).some(([key, v]) => local.settings?.[key] !== v);
          if (!changed) return { changed };
          await witness(payloadStamps(remote));
          const payload: PagesPayload = settings
            ? { entries: merged.records, tombstones: merged.tombstones, settings }
            : { entries: merged.records, tombstones: merged.tombstones };
          await writeVaultEntries.call(storage, payload);
          return { changed };
        }
      : undefined;
  return {
    ...(inPlace ? { mergeInPlace: inPlace } : {}),
    async readEntriesPayload() {
      const { blob } = await readDecodedBlob();
      if (blob.entriesCiphertext.length === 0) return emptyEntriesPayload();
      const text = await openPayloadText(crypto, blob);
      if (verifyVekBeforeWrite) opened = blob.entriesCiphertext;
      return parseEntriesPayload(text);
    },

    async writeEntriesBlob(payload) {
      const text = serializeEntriesPayload(payload);
      // A fresh read: the slots may have changed since the payload was read (a new password, say).
      const { blob } = await readDecodedBlob();
      if (verifyVekBeforeWrite && blob.entriesCiphertext.length > 0 && !sameBytes(opened, blob.entriesCiphertext)) {
        try {
          await openPayloadText(crypto, blob);
        } catch {
          throw new Error(KEY_MISMATCH_TEXT);
        }
      }
      const sealed = await crypto.encryptWithVek(text);
      const bytes = encodeVaultBlob({
        slots: blob.slots,
        entriesIv: decodeBase64(sealed.iv),
        entriesCiphertext: decodeBase64(sealed.ciphertext),
      });
      await storage.writeVaultBlob(bytes);
    },
  };
}

/**
 * The decrypted payload text of the blob; when it does not open, that of the backup copy, which then becomes the
 * live file. Fails with the live file's own error when the backup copy is missing or does not open either.
 */
export function readWithSnapshotFallback(
  options: {
    crypto: Pick<VaultCrypto, 'decryptWithVek'>;
    storage: Pick<VaultStorage, 'readVaultBackup' | 'restoreVaultFromBackup'>;
    onRestored?: () => void;
  },
  blob: VaultBlob,
): Promise<string> {
  return openWithSnapshotFallback(options, blob, (b) => openPayloadText(options.crypto, b));
}

/** As `readWithSnapshotFallback`, with `open` answering what the payload opens to. */
export async function openWithSnapshotFallback<T>(
  options: {
    storage: Pick<VaultStorage, 'readVaultBackup' | 'restoreVaultFromBackup'>;
    onRestored?: () => void;
  },
  blob: VaultBlob,
  open: (blob: VaultBlob) => Promise<T>,
): Promise<T> {
  const { storage, onRestored } = options;
  try {
    return await open(blob);
  } catch (liveError) {
    if (!storage.readVaultBackup) throw liveError;
    let opened: { value: T } | undefined;
    try {
      const backup = await storage.readVaultBackup();
      if (backup) {
        const backupBlob = decodeVaultBlob(backup);
        if (backupBlob.entriesCiphertext.length > 0) opened = { value: await open(backupBlob) };
      }
    } catch {
      // Any failure of the backup copy counts as no result: the live file's error is the one that matters.
    }
    if (opened === undefined) throw liveError;
    onRestored?.();
    await storage.restoreVaultFromBackup?.();
    return opened.value;
  }
}
