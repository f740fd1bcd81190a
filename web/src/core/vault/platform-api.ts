// The members of the platform object that the vault code calls, reduced to what it needs, so that the desktop
// platform object (and a test adapter) satisfies them as they are.
import type { SyncedSettings, Tombstone } from './entries-payload';
import type { SyncStamp } from './hlc';
import type { JsonText } from '../encoding/json-text';

/** One entry sealed with its own data key; every field is standard Base64. */
export interface EncryptedPayload {
  ciphertext: string;
  iv: string;
  wrappedDek: string;
  dekIv: string;
}

/** A text sealed directly with the vault key; both fields are standard Base64. */
export interface MasterEncrypted {
  iv: string;
  ciphertext: string;
}

/**
 * One record of a payload in the pages' form: an entry that opened (its fields without the id), or a record that
 * did not, kept sealed as it was.
 */
export interface PagesRecord {
  id: string;
  hlc: SyncStamp;
  entry?: object;
  sealed?: EncryptedPayload;
}

/** A payload in the pages' form, as native code opens and seals it in one pass. */
export interface PagesPayload {
  entries: PagesRecord[];
  tombstones: Tombstone[];
  settings?: SyncedSettings;
}

/** The payload sealed with the vault key: the file's iv (Base64) and ciphertext. */
export interface SealedPayload {
  iv: string;
  ciphertext: Uint8Array;
}

/** The VEK wrapped for one slot; every field is standard Base64. */
export interface PasswordSlotBlob {
  verifier: string;
  wrapIv: string;
  wrappedVek: string;
}

export interface WrapVekPasswordArgs {
  password: string;
  saltB64: string;
  slotIdB64: string;
  /** Sent to native code as a list of byte values. */
  magicVersion: number[];
}

export interface UnwrapVekPasswordArgs extends WrapVekPasswordArgs {
  verifierB64: string;
  wrapIvB64: string;
  wrappedVekB64: string;
}

/** The `crypto` member: every call runs one native command under the VEK held natively. */
export interface VaultCrypto {
  isLocked(): Promise<boolean>;
  generateSalt(): Promise<string>;
  generateSlotId(): Promise<string>;
  wrapVekPassword(args: WrapVekPasswordArgs): Promise<PasswordSlotBlob>;
  encryptEntry(plaintextJson: string): Promise<EncryptedPayload>;
  /** Seals each text as `encryptEntry` does, in one call; the answers keep the order of the texts. */
  encryptEntries(plaintexts: readonly string[]): Promise<EncryptedPayload[]>;
  decryptEntry(payload: EncryptedPayload): Promise<string>;
  decryptEntries(payloads: EncryptedPayload[]): Promise<string[]>;
  encryptWithVek(plaintext: string): Promise<MasterEncrypted>;
  decryptWithVek(iv: string, ciphertext: string): Promise<string>;
  /**
   * Opens a vault file's payload and every entry in it in one call, answering the pages' form (checked by
   * `stateFromPagesPayload`). Platforms without it open the payload and the entries in separate calls.
   */
  openEntries?(iv: Uint8Array, ciphertext: Uint8Array): Promise<unknown>;
  /** Seals every entry under a fresh data key and the payload over them, in one call. */
  sealEntries?(payload: PagesPayload): Promise<SealedPayload>;
}

/** A `storage` member bound to one vault: an absent id means the bound vault. */
export interface VaultStorage {
  readVaultBlob(vaultId?: string): Promise<Uint8Array>;
  writeVaultBlob(bytes: Uint8Array, vaultId?: string): Promise<void>;
  /** Null when the vault has no backup copy. */
  readVaultBackup?(vaultId?: string): Promise<Uint8Array | null>;
  /** Makes the backup copy the live file; false when there is none. */
  restoreVaultFromBackup?(vaultId?: string): Promise<boolean>;
  /** Seals and writes in one native call; see the platform's storage. */
  writeVaultEntries?(payload: PagesPayload | JsonText, vaultId?: string): Promise<void>;
  /** The file up to its entries (`rest`: the bytes of entries left out). */
  readVaultHead?(vaultId?: string): Promise<{ head: Uint8Array; rest: number }>;
  /** Opens the live file's entries natively while its payload IV is still `iv`. */
  openVaultEntries?(iv: Uint8Array, vaultId?: string, how?: OpenEntriesHow): Promise<unknown>;
}

export interface OpenEntriesHow {
  /** The answer may be the payload's JSON text (`JsonBytes`), which the caller reads itself, in slices. */
  asText?: boolean;
}

/** Starts the rejection text of native vault calls that leave a live file to the pages' own reading. */
export const VAULT_FILE_NOT_PLAIN = 'vault file not in its plain form';

export function isNotPlainFile(e: unknown): boolean {
  return e instanceof Error && e.message.startsWith(VAULT_FILE_NOT_PLAIN);
}

/** The `autofill` member: the quick-search index receives the projection of the live entries. */
export interface AutofillIndex {
  setIndex(entries: readonly object[] | JsonText, lease?: unknown): Promise<void>;
  /** Other targets hand out a lease that orders concurrent index updates; the desktop has none. */
  beginIndexUpdate?(): Promise<unknown>;
}
