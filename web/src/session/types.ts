import type { EntryData, LoginEntry, SyncedSettings, VaultEntry } from '../core/vault';
import type { JoinMethod } from './deviceSync';

export interface WebauthnKeyInfo {
  /** Base64 of the slot id. */
  slotId: string;
  /** Base64 of the security key's credential id. */
  credentialId: string;
  label: string | undefined;
}

export interface VaultState {
  hasVault: boolean;
  /** The active vault is registered but neither its file nor its backup copy exists. */
  fileMissing: boolean;
  isLocked: boolean;
  lockedByUser: boolean;
  ready: boolean;
  joining: boolean;
  joinError: string | null;
  entries: readonly VaultEntry[];
  error: string | null;
  vaultError: string | null;
  hasPasswordSlot: boolean;
  hasRecoveryCode: boolean;
  hasWebauthnSlot: boolean;
  webauthnKeys: readonly WebauthnKeyInfo[];
  biometricSupported: boolean;
  biometricAvailable: boolean;
  biometricEnabled: boolean;
  biometryEnrolled: boolean;
  biometryType: string;
}

export const initialVaultState: VaultState = {
  hasVault: false,
  fileMissing: false,
  isLocked: true,
  lockedByUser: false,
  ready: false,
  joining: false,
  joinError: null,
  entries: [],
  error: null,
  vaultError: null,
  hasPasswordSlot: false,
  hasRecoveryCode: false,
  hasWebauthnSlot: false,
  webauthnKeys: [],
  biometricSupported: false,
  biometricAvailable: false,
  biometricEnabled: false,
  biometryEnrolled: false,
  biometryType: 'biometric',
};

export interface TagChange {
  add?: readonly string[];
  remove?: readonly string[];
}

export interface VaultActions {
  unlock(password: string, vaultId?: string): Promise<void>;
  unlockWithRecoveryCode(code: string): Promise<void>;
  /**
   * `auto`: the lock was made by the inactivity timer, not asked for by the user. `continues`: the caller goes on
   * after the lock (a delete, a restore), so the page keeps its process.
   */
  lock(options?: { auto?: boolean; continues?: boolean }): Promise<void>;

  addEntry(data: EntryData): Promise<void>;
  importEntries(list: readonly EntryData[]): Promise<void>;
  updateEntry(id: string, data: EntryData): Promise<void>;
  deleteEntry(id: string): Promise<void>;
  deleteEntries(ids: readonly string[]): Promise<void>;
  setEntriesArchived(ids: readonly string[], archived: boolean): Promise<void>;
  setEntriesTags(ids: readonly string[], change: TagChange): Promise<void>;
  touchEntry(id: string): Promise<void>;
  /** Stores a breach check's answer on a login, only while it still holds the password that was checked. */
  recordBreach(id: string, checkedPassword: string, breach: NonNullable<LoginEntry['breach']>): Promise<void>;

  /** Answers the file written, or null when the user cancelled. */
  exportVault(): Promise<string | null>;
  exportKdbx(password: string): Promise<void>;
  exportToApp(): Promise<void>;

  /** Starts an invite for another device and answers its pairing code. */
  inviteDevice(relayUrl: string, iceUrl?: string | null, password?: string | null): Promise<string>;
  joinGroup(code: string, method: JoinMethod): Promise<void>;
  startJoin(code: string, method: JoinMethod, label?: string): Promise<void>;
  removeDevice(id: string): Promise<void>;
  /** Signs this device's own roster record when it is not signed yet. */
  ensureOwnEntrySigned(): Promise<void>;

  registerWebauthnKey(...args: unknown[]): Promise<unknown>;
  revokeWebauthnKey(...args: unknown[]): Promise<unknown>;
  unlockWithWebauthnKey(...args: unknown[]): Promise<void>;
  verifyWithWebauthnKey(): Promise<boolean>;
  enableBiometric(): Promise<void>;
  disableBiometric(): Promise<void>;
  rearmBiometric(): Promise<void>;
  unlockWithBiometric(): Promise<void>;
  refreshBiometric(): Promise<void>;

  createVault(password: string, label?: string): Promise<string>;
  deleteVault(credential: { password?: string }): Promise<boolean>;
  verifyMasterPassword(password: string): Promise<boolean>;
  changeMasterPassword(password: string): Promise<void>;
  setMasterPassword(password: string): Promise<void>;
  disableMasterPassword(): Promise<void>;
  generateRecoveryCode(): Promise<string>;
  rotateSecret(password: string): Promise<string>;
}

export interface SyncedSettingsValue {
  settings: SyncedSettings | undefined;
  ready: boolean;
  set(key: string, value: unknown): Promise<void>;
}
