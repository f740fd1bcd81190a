/// <reference types="node" />
// Test-only: the vault code's platform members over the real command dispatcher, through one
// `corvane-cmd --stdio` process with its own data directory. Requests are lines written in call order and each
// is answered by exactly one line, so replies are matched to calls by position.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { argumentsJson } from '../encoding/json-text';
import type {
  AutofillIndex,
  EncryptedPayload,
  MasterEncrypted,
  PagesPayload,
  PasswordSlotBlob,
  SealedPayload,
  UnwrapVekPasswordArgs,
  VaultCrypto,
  VaultStorage,
  WrapVekPasswordArgs,
} from '../vault/platform-api';

const webDir = fileURLToPath(new URL('../../..', import.meta.url));

export const corvaneCmdPath = resolve(process.env.CORVANE_CMD ?? join(webDir, '../build/bin/corvane-cmd'));

export function corvaneCmdAvailable(): boolean {
  return existsSync(corvaneCmdPath);
}

export class CorvaneCmd {
  private readonly pending: { resolve: (line: string) => void; reject: (e: Error) => void }[] = [];
  private readonly stderr: string[] = [];
  private failure: Error | undefined;

  private readonly child: ChildProcessWithoutNullStreams;
  readonly dataDir: string;
  private readonly ownsDataDir: boolean;

  private constructor(child: ChildProcessWithoutNullStreams, dataDir: string, ownsDataDir: boolean) {
    this.child = child;
    this.dataDir = dataDir;
    this.ownsDataDir = ownsDataDir;
    createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
      this.pending.shift()?.resolve(line);
    });
    child.stderr.setEncoding('utf8').on('data', (chunk: string) => this.stderr.push(chunk));
    child.on('exit', (code, signal) => {
      this.failure = new Error(
        `corvane-cmd exited (${signal ?? code}) with requests pending: ${this.stderr.join('').trim()}`,
      );
      for (const p of this.pending.splice(0)) p.reject(this.failure);
    });
    // A write racing the end of input fails its own call (below), not the test run.
    child.stdin.on('error', () => {});
  }

  /**
   * Starts a runner on `dataDir`, or on a fresh temporary directory that `close` removes. `env` replaces the
   * runner's environment (a run without a session bus, say).
   */
  static async start(dataDir?: string, env?: NodeJS.ProcessEnv): Promise<CorvaneCmd> {
    const dir = dataDir ?? (await mkdtemp(join(tmpdir(), 'corvane-core-')));
    const child = spawn(corvaneCmdPath, ['--data-dir', dir, '--stdio'], { stdio: 'pipe', ...(env ? { env } : {}) });
    await new Promise<void>((ready, failed) => {
      child.once('spawn', ready);
      child.once('error', failed);
    });
    return new CorvaneCmd(child, dir, dataDir === undefined);
  }

  /** Sends one request whose arguments are already JSON (text, or ASCII bytes); resolves with the reply line. */
  callJson(cmd: string, argsJson: string | Uint8Array): Promise<string> {
    if (this.failure) return Promise.reject(this.failure);
    // Work still in flight when a test closes the runner gets an error of its own instead of writing after the end.
    if (this.child.stdin.writableEnded) return Promise.reject(new Error(`corvane-cmd closed before ${cmd}`));
    return new Promise((resolveLine, reject) => {
      this.pending.push({ resolve: resolveLine, reject });
      this.child.stdin.write(`{"cmd":${JSON.stringify(cmd)},"args":`);
      this.child.stdin.write(argsJson);
      this.child.stdin.write('}\n');
    });
  }

  async call<T>(cmd: string, args: object = {}): Promise<T> {
    return parseReply(await this.callJson(cmd, argumentsJson(args))) as T;
  }

  /** A command answering a byte array: the reply is read without building a general JSON tree. */
  async callBytes(cmd: string, args: object = {}): Promise<Uint8Array | null> {
    const line = await this.callJson(cmd, JSON.stringify(args));
    const prefix = '{"ok":[';
    if (line.startsWith(prefix) && line.endsWith(']}')) return parseByteList(line, prefix.length, line.length - 2);
    return parseReply(line) as null;
  }

  async close(): Promise<void> {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const exited = new Promise((done) => this.child.once('exit', done));
      this.child.stdin.end();
      await exited;
    }
    if (this.ownsDataDir) await rm(this.dataDir, { recursive: true, force: true });
  }
}

function parseReply(line: string): unknown {
  const reply: unknown = JSON.parse(line);
  if (typeof reply === 'object' && reply !== null) {
    if ('error' in reply && typeof reply.error === 'string') throw new Error(reply.error);
    if ('ok' in reply) return reply.ok;
  }
  throw new Error('malformed reply line');
}

function parseByteList(line: string, start: number, end: number): Uint8Array {
  const out = new Uint8Array(end - start);
  let n = 0;
  let value = -1;
  for (let i = start; i < end; i++) {
    const c = line.charCodeAt(i);
    if (c >= 0x30 && c <= 0x39) value = (value < 0 ? 0 : value * 10) + (c - 0x30);
    else if (c === 0x2c && value >= 0 && value <= 255) {
      out[n++] = value;
      value = -1;
    } else throw new Error('malformed byte list');
  }
  if (value >= 0 && value <= 255) out[n++] = value;
  else if (end > start) throw new Error('malformed byte list');
  return out.slice(0, n);
}

// Digits of every byte value, written straight into the request: joining millions of numbers as text costs
// seconds on a vault of a few MiB.
const DIGITS = Array.from({ length: 256 }, (_, v) => Uint8Array.from(String(v), (c) => c.charCodeAt(0)));

/** `{"blob":[...], ...rest}` as ASCII bytes. */
function blobArgsJson(bytes: Uint8Array, rest: string): Uint8Array {
  const head = new TextEncoder().encode('{"blob":[');
  const tail = new TextEncoder().encode(']' + rest + '}');
  const out = new Uint8Array(head.length + bytes.length * 4 + tail.length);
  out.set(head);
  let o = head.length;
  for (let i = 0; i < bytes.length; i++) {
    if (i) out[o++] = 0x2c;
    const d = DIGITS[bytes[i]!]!;
    for (let k = 0; k < d.length; k++) out[o++] = d[k]!;
  }
  out.set(tail, o);
  return out.subarray(0, o + tail.length);
}

/** What the platform members below need of a runner: its three ways to call a command. */
export type CmdCaller = Pick<CorvaneCmd, 'call' | 'callJson' | 'callBytes'>;

export interface CmdCrypto extends VaultCrypto {
  generateVek(): Promise<string>;
  unlockWithVek(vekB64: string): Promise<void>;
  exportVek(): Promise<string>;
  lock(): Promise<void>;
  unwrapVekPassword(args: UnwrapVekPasswordArgs): Promise<boolean>;
  openEntries(iv: Uint8Array, ciphertext: Uint8Array): Promise<unknown>;
  sealEntries(payload: PagesPayload): Promise<SealedPayload>;
}

export function cmdCrypto(cmd: CmdCaller): CmdCrypto {
  return {
    generateVek: () => cmd.call<string>('crypto_generate_vek'),
    unlockWithVek: (vekB64) => cmd.call<void>('crypto_unlock_with_vek', { vekB64 }),
    exportVek: () => cmd.call<string>('crypto_export_vek'),
    lock: () => cmd.call<void>('crypto_lock'),
    isLocked: () => cmd.call<boolean>('crypto_is_locked'),
    generateSalt: () => cmd.call<string>('crypto_generate_salt'),
    generateSlotId: () => cmd.call<string>('crypto_generate_slot_id'),
    wrapVekPassword: (args: WrapVekPasswordArgs) => cmd.call<PasswordSlotBlob>('crypto_wrap_vek_password', args),
    unwrapVekPassword: (args) => cmd.call<boolean>('crypto_unwrap_vek_password', args),
    encryptEntry: (plaintextJson) => cmd.call<EncryptedPayload>('crypto_encrypt_entry', { plaintextJson }),
    encryptEntries: (plaintexts) => cmd.call<EncryptedPayload[]>('crypto_encrypt_entries', { plaintexts }),
    decryptEntry: (payload) => cmd.call<string>('crypto_decrypt_entry', { payload }),
    decryptEntries: (payloads) => cmd.call<string[]>('crypto_decrypt_entries', { payloads }),
    encryptWithVek: (plaintext) => cmd.call<MasterEncrypted>('crypto_encrypt_with_vek', { plaintext }),
    decryptWithVek: (iv, ciphertext) => cmd.call<string>('crypto_decrypt_with_vek', { iv, ciphertext }),
    openEntries: (iv, ciphertext) =>
      cmd.call<unknown>('crypto_open_entries', { iv: Array.from(iv), ciphertext: Array.from(ciphertext) }),
    sealEntries: async (payload) => {
      const sealed = await cmd.call<{ iv: string; ciphertext: number[] }>('crypto_seal_entries', { payload });
      return { iv: sealed.iv, ciphertext: Uint8Array.from(sealed.ciphertext) };
    },
  };
}

function vaultArgs(vaultId: string | undefined): object {
  return vaultId === undefined ? {} : { vaultId };
}

/** Storage bound to `boundId` (native "default" when absent). */
export function cmdStorage(cmd: CmdCaller, boundId?: string): Required<VaultStorage> {
  return {
    async readVaultBlob(vaultId = boundId) {
      return (await cmd.callBytes('storage_read_vault', vaultArgs(vaultId)))!;
    },
    async writeVaultBlob(bytes, vaultId = boundId) {
      const id = vaultId === undefined ? '' : `,"vaultId":${JSON.stringify(vaultId)}`;
      parseReply(await cmd.callJson('storage_write_vault', blobArgsJson(bytes, id)));
    },
    async readVaultHead(vaultId = boundId) {
      const { head, rest } = await cmd.call<{ head: number[]; rest: number }>(
        'storage_read_vault_head',
        vaultArgs(vaultId),
      );
      return { head: Uint8Array.from(head), rest };
    },
    readVaultBackup: (vaultId = boundId) => cmd.callBytes('storage_read_vault_backup', vaultArgs(vaultId)),
    restoreVaultFromBackup: (vaultId = boundId) =>
      cmd.call<boolean>('storage_restore_vault_backup', vaultArgs(vaultId)),
    async writeVaultEntries(payload, vaultId = boundId) {
      await cmd.call<null>('storage_write_vault_entries', { payload, ...vaultArgs(vaultId) });
    },
    openVaultEntries: (iv, vaultId = boundId) =>
      cmd.call<unknown>('storage_open_vault_entries', { iv: Array.from(iv), ...vaultArgs(vaultId) }),
  };
}

export function cmdAutofill(cmd: CmdCaller): AutofillIndex {
  return {
    setIndex: (entries) => cmd.call<void>('link_set_index', { entries }),
  };
}
