// Reads and writes the sealed entries payload inside the current vault file, keeping the file's slots, and falls
// back to the backup copy when the live file's payload does not open.
import { decodeBase64, encodeBase64 } from '../encoding/base64';
import {
  emptyEntriesPayload,
  parseEntriesPayload,
  serializeEntriesPayload,
  type EntriesPayload,
} from './entries-payload';
import type { VaultCrypto, VaultStorage } from './platform-api';
import { decodeVaultBlob, encodeVaultBlob, type VaultBlob } from './vault-file';

export type ReadDecodedBlob = () => Promise<{ blob: VaultBlob }>;

export interface PayloadStore {
  readEntriesPayload(): Promise<EntriesPayload>;
  writeEntriesBlob(payload: EntriesPayload): Promise<void>;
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
  storage: Pick<VaultStorage, 'writeVaultBlob'>;
  readDecodedBlob: ReadDecodedBlob;
  verifyVekBeforeWrite?: boolean;
}): PayloadStore {
  const { crypto, storage, readDecodedBlob, verifyVekBeforeWrite = false } = options;
  // The stored entries this store last opened with the loaded key: a write over the very same bytes needs no
  // second decryption to know the key matches them (a merge reads and writes a large payload back to back).
  let opened: Uint8Array | undefined;
  return {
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
