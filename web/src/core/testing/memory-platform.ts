// Test stand-ins for the native side of the vault code: a crypto member whose "sealing" binds each text to the VEK
// held at the time (so a wrong or missing key fails as natively, with the native texts), storage with the
// one-generation backup copy of the real one, and an autofill index that records what it is given. The real
// dispatcher is exercised by the integration tests; these keep the unit tables fast and precise.
import { decodeBase64, encodeBase64 } from '../encoding/base64';
import { JsonText } from '../encoding/json-text';
import { decodeVaultBlob } from '../vault/vault-file';
import type {
  AutofillIndex,
  EncryptedPayload,
  MasterEncrypted,
  PasswordSlotBlob,
  UnwrapVekPasswordArgs,
  VaultCrypto,
  VaultStorage,
  WrapVekPasswordArgs,
} from '../vault/platform-api';

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder('utf-8', { fatal: true });

export const AUTH_FAILED = 'aes decrypt: authentication failed';
export const LOCKED = 'vault is locked';

function randomB64(n: number): string {
  return encodeBase64(globalThis.crypto.getRandomValues(new Uint8Array(n)));
}

export class MemoryCrypto implements VaultCrypto {
  vek: string | null = null;
  readonly calls = new Map<string, number>();
  private readonly slots = new Map<string, { password: string; vek: string }>();

  private count(name: string): void {
    this.calls.set(name, (this.calls.get(name) ?? 0) + 1);
  }

  callCount(name: string): number {
    return this.calls.get(name) ?? 0;
  }

  private key(): string {
    if (this.vek === null) throw new Error(LOCKED);
    return this.vek;
  }

  private seal(text: string): string {
    return encodeBase64(utf8.encode(`${this.key()}|${text}`));
  }

  private open(ciphertext: string): string {
    const key = this.key();
    let text: string;
    try {
      text = fromUtf8.decode(decodeBase64(ciphertext));
    } catch {
      throw new Error(AUTH_FAILED);
    }
    if (!text.startsWith(key + '|')) throw new Error(AUTH_FAILED);
    return text.slice(key.length + 1);
  }

  async generateVek(): Promise<string> {
    this.vek = randomB64(32);
    return this.vek;
  }

  async unlockWithVek(vek: string): Promise<void> {
    this.vek = vek;
  }

  async lock(): Promise<void> {
    this.vek = null;
  }

  async isLocked(): Promise<boolean> {
    return this.vek === null;
  }

  async generateSalt(): Promise<string> {
    return randomB64(16);
  }

  async generateSlotId(): Promise<string> {
    return randomB64(16);
  }

  async wrapVekPassword(args: WrapVekPasswordArgs): Promise<PasswordSlotBlob> {
    this.count('wrapVekPassword');
    const verifier = randomB64(32);
    this.slots.set(verifier, { password: args.password, vek: this.key() });
    return { verifier, wrapIv: randomB64(12), wrappedVek: randomB64(48) };
  }

  async unwrapVekPassword(args: UnwrapVekPasswordArgs): Promise<boolean> {
    const slot = this.slots.get(args.verifierB64);
    if (!slot || slot.password !== args.password) return false;
    this.vek = slot.vek;
    return true;
  }

  async encryptEntry(plaintextJson: string): Promise<EncryptedPayload> {
    this.count('encryptEntry');
    return { ciphertext: this.seal(plaintextJson), iv: randomB64(12), wrappedDek: randomB64(48), dekIv: randomB64(12) };
  }

  async encryptEntries(plaintexts: readonly string[]): Promise<EncryptedPayload[]> {
    this.count('encryptEntries');
    return plaintexts.map((text) => ({
      ciphertext: this.seal(text),
      iv: randomB64(12),
      wrappedDek: randomB64(48),
      dekIv: randomB64(12),
    }));
  }

  async decryptEntry(payload: EncryptedPayload): Promise<string> {
    this.count('decryptEntry');
    return this.open(payload.ciphertext);
  }

  async decryptEntries(payloads: EncryptedPayload[]): Promise<string[]> {
    this.count('decryptEntries');
    // Like the native command: the first failure is the only answer.
    return payloads.map((p) => this.open(p.ciphertext));
  }

  async encryptWithVek(plaintext: string): Promise<MasterEncrypted> {
    this.count('encryptWithVek');
    return { iv: randomB64(12), ciphertext: this.seal(plaintext) };
  }

  async decryptWithVek(_iv: string, ciphertext: string): Promise<string> {
    this.count('decryptWithVek');
    return this.open(ciphertext);
  }
}

/** Vault files by id ("default" when none is given), each write keeping the previous content as backup copy. */
// The native one-call save and open are left out: the pages' own path runs over these files.
export class MemoryStorage implements Required<Omit<VaultStorage, 'writeVaultEntries' | 'openVaultEntries'>> {
  readonly live = new Map<string, Uint8Array>();
  readonly backup = new Map<string, Uint8Array>();
  writes = 0;
  failWrites: Error | null = null;

  private readonly boundId: string;

  constructor(boundId = 'default') {
    this.boundId = boundId;
  }

  async readVaultBlob(vaultId = this.boundId): Promise<Uint8Array> {
    const bytes = this.live.get(vaultId);
    if (!bytes) throw new Error('read vault: No such file or directory (os error 2)');
    return bytes.slice();
  }

  /** The file up to its entries, as native storage answers it. */
  async readVaultHead(vaultId = this.boundId): Promise<{ head: Uint8Array; rest: number }> {
    const bytes = await this.readVaultBlob(vaultId);
    const { entriesCiphertext } = decodeVaultBlob(bytes);
    return { head: bytes.slice(0, bytes.length - entriesCiphertext.length), rest: entriesCiphertext.length };
  }

  async writeVaultBlob(bytes: Uint8Array, vaultId = this.boundId): Promise<void> {
    if (this.failWrites) throw this.failWrites;
    const old = this.live.get(vaultId);
    if (old) this.backup.set(vaultId, old);
    this.live.set(vaultId, bytes.slice());
    this.writes++;
  }

  async readVaultBackup(vaultId = this.boundId): Promise<Uint8Array | null> {
    return this.backup.get(vaultId)?.slice() ?? null;
  }

  async restoreVaultFromBackup(vaultId = this.boundId): Promise<boolean> {
    const bytes = this.backup.get(vaultId);
    if (!bytes) return false;
    this.live.set(vaultId, bytes.slice());
    return true;
  }
}

export class RecordingAutofill implements AutofillIndex {
  readonly pushes: { entries: readonly object[]; lease: unknown; withLease: boolean }[] = [];
  fail: Error | null = null;

  async setIndex(entries: readonly object[] | JsonText, ...rest: unknown[]): Promise<void> {
    if (this.fail) throw this.fail;
    // Records as they reach native code.
    const records = entries instanceof JsonText ? (JSON.parse(entries.text) as object[]) : entries;
    this.pushes.push({ entries: records, lease: rest[0], withLease: rest.length > 0 });
  }
}
