// The target-neutral platform interface that page code is written against. Members marked optional belong to other
// targets; page code tests for them and does without the feature when they are absent.
import type {
  EncryptedPayload,
  KdbxEntry,
  MasterEncrypted,
  PairedPeer,
  PasskeyImportResult,
  PasswordSlotBlob,
} from './commands';

import type { JsonText } from '../core/encoding/json-text';
import type { OpenEntriesHow, PagesPayload, SealedPayload } from '../core/vault/platform-api';

export type { EncryptedPayload, KdbxEntry, MasterEncrypted, PairedPeer, PasskeyImportResult, PasswordSlotBlob };

export interface PlatformStorage {
  /** Without an id: whether any vault file exists. */
  hasVaultHandle(vaultId?: string): Promise<boolean>;
  readVaultBlob(vaultId?: string): Promise<Uint8Array>;
  /**
   * The file up to its payload's IV, and how many bytes of entries were left out (0: `head` is the whole file, as
   * for a file native code leaves to the pages).
   */
  readVaultHead?(vaultId?: string): Promise<{ head: Uint8Array; rest: number }>;
  writeVaultBlob(bytes: Uint8Array, vaultId?: string): Promise<void>;
  /** False when there is no backup copy. */
  restoreVaultFromBackup(vaultId?: string): Promise<boolean>;
  readVaultBackup(vaultId?: string): Promise<Uint8Array | null>;
  /**
   * Seals every entry and the payload over them and writes the file with the slots it holds now, without the file
   * crossing to the pages. Rejects with a text starting with `VAULT_FILE_NOT_PLAIN` when the live file is one the
   * pages must read themselves (missing, damaged, of an unknown layout).
   */
  writeVaultEntries?(payload: PagesPayload | JsonText, vaultId?: string): Promise<void>;
  /**
   * Opens the entries of the live file as `openEntries` does, provided its payload IV is still `iv`; rejects with a
   * `VAULT_FILE_NOT_PLAIN` text otherwise.
   */
  openVaultEntries?(iv: Uint8Array, vaultId?: string, how?: OpenEntriesHow): Promise<unknown>;
  deleteVaultBlob(vaultId: string): Promise<void>;
  /** The stored JSON value; undefined when the key is absent. */
  getMeta(key: string): Promise<unknown>;
  setMeta(key: string, value: unknown): Promise<void>;
  removeMeta(key: string): Promise<void>;
  /** Called after every successful `setMeta`/`removeMeta` of the key made through this object. */
  subscribeMeta(key: string, callback: () => void): () => void;
}

/** Bytes for native code: a byte array or a list of byte values. */
export type ByteValues = ArrayLike<number>;

export interface WrapVekPasswordArgs {
  password: string;
  saltB64: string;
  slotIdB64: string;
  magicVersion: ByteValues;
}
export interface UnwrapVekPasswordArgs extends WrapVekPasswordArgs {
  verifierB64: string;
  wrapIvB64: string;
  wrappedVekB64: string;
}
export interface VerifyPasswordSlotArgs extends WrapVekPasswordArgs {
  verifierB64: string;
}
export interface WrapVekWebauthnArgs {
  hmacSecretB64: string;
  slotIdB64: string;
  magicVersion: ByteValues;
}
export interface UnwrapVekWebauthnArgs extends WrapVekWebauthnArgs {
  verifierB64: string;
  wrapIvB64: string;
  wrappedVekB64: string;
}
export interface VerifyWebauthnSlotArgs extends WrapVekWebauthnArgs {
  verifierB64: string;
}
export interface OpenKdbxArgs {
  fileB64: string;
  password: string;
  keyfileB64?: string | null | undefined;
}

export interface PlatformCrypto {
  generateVek(): Promise<string>;
  unlockWithVek(vekB64: string): Promise<void>;
  exportVek(): Promise<string>;
  rotateVek(): Promise<string>;
  lock(): Promise<void>;
  isLocked(): Promise<boolean>;
  /** Called after this object's own `lock`. */
  onExternalLock(listener: () => void): () => void;
  /** Called when entries were changed behind the vault session's back (a device-sync merge). */
  onExternalChange(listener: () => void): () => void;
  generateSalt(): Promise<string>;
  generateSlotId(): Promise<string>;
  wrapVekPassword(args: WrapVekPasswordArgs): Promise<PasswordSlotBlob>;
  unwrapVekPassword(args: UnwrapVekPasswordArgs): Promise<boolean>;
  verifyPasswordSlot(args: VerifyPasswordSlotArgs): Promise<boolean>;
  wrapVekWebauthn(args: WrapVekWebauthnArgs): Promise<PasswordSlotBlob>;
  unwrapVekWebauthn(args: UnwrapVekWebauthnArgs): Promise<boolean>;
  verifyWebauthnSlot(args: VerifyWebauthnSlotArgs): Promise<boolean>;
  encryptEntry(plaintextJson: string): Promise<EncryptedPayload>;
  /** Seals each text as `encryptEntry` does, in one call; the answers keep the order of the texts. */
  encryptEntries(plaintexts: readonly string[]): Promise<EncryptedPayload[]>;
  decryptEntry(payload: EncryptedPayload): Promise<string>;
  decryptEntries(payloads: readonly EncryptedPayload[]): Promise<string[]>;
  encryptWithVek(plaintext: string): Promise<MasterEncrypted>;
  decryptWithVek(iv: string, ciphertext: string): Promise<string>;
  /** A vault file's payload and every entry in it opened in one call: the pages' form of the payload. */
  openEntries?(iv: Uint8Array, ciphertext: Uint8Array): Promise<unknown>;
  /** Every entry sealed under a fresh data key and the payload sealed over them, in one call. */
  sealEntries?(payload: PagesPayload): Promise<SealedPayload>;
  passkeyMakeCredential(...args: unknown[]): Promise<unknown>;
  passkeyGetAssertion(...args: unknown[]): Promise<unknown>;
  passkeyImportPkcs8(pkcs8B64: string): Promise<PasskeyImportResult>;
  openKdbx(args: OpenKdbxArgs): Promise<KdbxEntry[]>;
  withVault?: (vaultId: string) => PlatformCrypto;
}

export interface AutofillQueryResult {
  logins: unknown[];
  cards: unknown[];
  otps: unknown[];
  locked: boolean;
  hasPotentialMatch: boolean;
}

export interface PlatformAutofill {
  /** `lease` is the index lease of other targets; the desktop has none and ignores it. */
  setIndex(entries: readonly object[] | JsonText, lease?: unknown): Promise<void>;
  clearIndex(): Promise<void>;
  query(...args: unknown[]): Promise<AutofillQueryResult>;
  fetchFill(...args: unknown[]): Promise<unknown>;
  beginIndexUpdate?: () => Promise<unknown>;
  setKeepUnlocked?: (keep: boolean) => Promise<void>;
}

/** The self-updater (present only when the program can update itself). */
export interface PlatformUpdates {
  check(): Promise<{ version: string; notes?: string } | null>;
  /** The callback gets the current progress at once and on every change. */
  onProgress(callback: (progress: number | null | undefined) => void): () => void;
  install(): Promise<void>;
}

export type SetupScreen = 'import' | 'restore';

/** The device-sync functions that the shell member exposes as they are. */
export interface DeviceSyncShell {
  syncDevicePublicKey(): Promise<string>;
  syncSigningPublicKey(): Promise<string>;
  signRoster(message: string): Promise<string>;
  syncAdmissionPublicKey(password: string, saltB64: string): Promise<string>;
  syncAdmissionSign(password: string, saltB64: string, message: string): Promise<string>;
  resetSyncState(): Promise<void>;
  stopSyncSpike(): Promise<void>;
  stopEnrollInvite(): Promise<void>;
  onSyncStatus(callback: (status: string) => void): () => void;
  onSyncEvent(callback: (event: { kind: string } & Record<string, unknown>) => void): () => void;
  startEnrollInvite(...args: unknown[]): Promise<unknown>;
  startEnrollJoin(...args: unknown[]): Promise<unknown>;
  approveEnrollment(...args: unknown[]): Promise<unknown>;
  getPendingEnrollApproval(): unknown;
}

export interface PlatformShell extends DeviceSyncShell {
  readonly appName: string;
  deviceLabel(): string;
  readonly version: string;
  openSetup(screen?: SetupScreen): Promise<void>;
  /** Resolves without writing when the save dialog is cancelled. */
  /** Answers the path the user saved to, or null when the save dialog was cancelled. */
  exportBytes(suggestedName: string, bytes: ByteValues, mimeType: string): Promise<string | null>;
  getCurrentTabOrigin(): Promise<string | null>;
  matchCurrentTab(...args: unknown[]): Promise<unknown[]>;
  scanQrFromActiveTab(): Promise<string | null>;
  popOut(...args: unknown[]): Promise<void>;
  consumeHandoff(): Promise<unknown>;
  isDetached(): boolean;
  flushPendingCornerCapture(): Promise<boolean>;
  /**
   * Called once the vault is locked and the page has done its part: the shell may load the pages again in a fresh
   * process, so nothing the open vault left in this one outlives the lock. Nothing where there is no shell.
   */
  releaseLockedPage?: () => Promise<void>;
  /** The lock screen is drawn: a page loaded again after a lock says so once, and the shell shows it. */
  firstScreenShown?: () => void;
  readonly updates?: PlatformUpdates | undefined;
  updatesManagedExternally(): boolean;
  autostart: { isEnabled(): Promise<boolean>; setEnabled(on: boolean): Promise<void> };
  /** Calls the handler with the `href` of every `navigate` event; returns the stop function. */
  onNavigateRequest(handler: (href: string) => void): () => void;
  setActiveVault(vaultId: string | null): Promise<void>;
  getActiveVault(): Promise<string | null>;
  setAutofillEnabled?: (on: boolean) => Promise<void>;
  setPasskeyProviderEnabled?: (on: boolean) => Promise<void>;
  onAppStateChange?: (callback: (active: boolean) => void) => () => void;
  consumePendingPasskeys?: () => Promise<unknown[]>;
  onPasskeySaved?: (callback: (saved: unknown) => void) => () => void;
  onCornerSaved?: (callback: (saved: unknown) => void) => () => void;
  persistRoute?: (path: string) => void;
  requestStoreReview?: () => Promise<void>;
  notifyFilePickerOpening?: () => void;
}

export interface PlatformClipboard {
  copy(text: string): Promise<void>;
}

export interface PlatformPairing {
  begin(): Promise<string>;
  cancel(): Promise<void>;
  isOpen(): Promise<boolean>;
  list(): Promise<PairedPeer[]>;
  identity(): Promise<string>;
  forget(publicKey: string): Promise<boolean>;
  armSyncInvite(payload: string, ttlMs: number): Promise<void>;
  clearSyncInvite(): Promise<void>;
  pair?: (...args: unknown[]) => Promise<unknown>;
  claimSyncInvite?: (...args: unknown[]) => Promise<unknown>;
}

export interface HttpRequest {
  method: string;
  url: string;
  headers?: Readonly<Record<string, string>> | undefined;
  body?: ByteValues | null | undefined;
}

export interface HttpResult {
  status: number;
  /** A status from 200 to 299. */
  ok: boolean;
  body: Uint8Array;
}

export interface BackupSender {
  send(request: HttpRequest): Promise<HttpResult>;
}

/** What the backup code knows of a target: its id, and for S3 the provider and region. */
export interface BackupTargetRef {
  id: string;
  provider?: string | undefined;
  region?: string | undefined;
}

export type BackupAuth =
  | { kind: 's3'; region: string }
  | { kind: 'basic' }
  | { kind: 's3Inline'; region: string; accessKeyId: string; secretAccessKey: string }
  | { kind: 'basicInline'; username: string; password: string };

export type BackupCredsStatus = { unattended: true } | { unattended: false; reason: 'no-credential-store' };

export interface PlatformBackupCreds {
  status(): Promise<BackupCredsStatus>;
  save(vaultId: string, targetId: string, secrets: object, origin: string): Promise<void>;
  remove(vaultId: string, targetId: string): Promise<void>;
  transport(vaultId: string, target: BackupTargetRef): BackupSender;
  transportWithSecrets(target: BackupTargetRef, secrets: Readonly<Record<string, unknown>>): BackupSender;
  sendBackupRequest(vaultId: string, targetId: string, auth: BackupAuth, request: HttpRequest): Promise<HttpResult>;
}

export interface PlatformHttp {
  send(request: HttpRequest): Promise<HttpResult>;
}

export interface Platform {
  readonly target: 'chromium' | 'firefox' | 'android' | 'ios' | 'desktop';
  storage: PlatformStorage;
  crypto: PlatformCrypto;
  autofill: PlatformAutofill;
  shell: PlatformShell;
  clipboard: PlatformClipboard;
  pairing: PlatformPairing;
  backupCreds: PlatformBackupCreds;
  http: PlatformHttp;
  biometric?: unknown;
  exchange?: unknown;
}
