/// <reference types="node" />
// Test-only: the native side of the commands the vault session uses, in memory, behind the real desktop platform
// object. The cryptography is real AES-256-GCM under a fast key derivation (SHA-256 instead of Argon2id), so slots,
// verifiers and sealed payloads behave as natively: a wrong password gives a verifier mismatch, the wrong key an
// authentication failure. The unit tables run on this; the real dispatcher is exercised by the integration test.
import { createCipheriv, createDecipheriv, createHash, createHmac, randomBytes } from 'node:crypto';
import { createDesktopPlatform, type DesktopPlatform } from '../../platform/desktop';
import { installFakeBridge, type FakeBridge, type FakeHandler } from '../../platform/testing/fakeBridge';
import { decodeVaultBlob, encodeVaultBlob, INVALID_PAYLOAD_TEXT, VAULT_FILE_NOT_PLAIN } from '../../core/vault';

export const LOCKED = 'vault is locked';
export const AUTH_FAILED = 'aes decrypt: authentication failed';
export const NOT_FOUND = 'No such file or directory (os error 2)';

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');
const unb64 = (text: string) => new Uint8Array(Buffer.from(text, 'base64'));

function seal(key: Uint8Array, iv: Uint8Array, plain: Uint8Array): Uint8Array {
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  return new Uint8Array(Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]));
}

function open(key: Uint8Array, iv: Uint8Array, sealed: Uint8Array): Uint8Array {
  try {
    const decipher = createDecipheriv('aes-256-gcm', key, iv);
    decipher.setAuthTag(sealed.subarray(sealed.length - 16));
    return new Uint8Array(Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]));
  } catch {
    throw new Error(AUTH_FAILED);
  }
}

type Args = Record<string, unknown>;

function slotKeys(args: Args) {
  const kek = createHash('sha256')
    .update(`${args.password as string}|${args.saltB64 as string}`)
    .digest();
  const verifier = createHmac('sha256', kek)
    .update(`${args.slotIdB64 as string}|${(args.magicVersion as number[]).join(',')}`)
    .digest();
  return { kek: new Uint8Array(kek), verifier: b64(verifier) };
}

export interface NativeFake {
  platform: DesktopPlatform;
  bridge: FakeBridge;
  /** Vault files by id ("default" when none is given). */
  live: Map<string, Uint8Array>;
  backup: Map<string, Uint8Array>;
  damaged: Map<string, Uint8Array>;
  meta: Map<string, unknown>;
  secure: Map<string, string>;
  /** The projection last pushed to the quick-search index; null once cleared. */
  index: { entries: readonly unknown[] | null };
  /** The system clipboard's text; null when it holds none. */
  clipboard: { text: string | null };
  removedCreds: string[];
  vek(): Uint8Array | null;
  /** Makes the next calls of a command fail with the text (until `heal`). */
  fail(cmd: string, text: string, when?: (args: Args) => boolean): void;
  heal(cmd?: string): void;
  /** Replaces one command's handler, calling the original through `next`. */
  wrap(cmd: string, handler: (args: Args, next: (args: Args) => unknown) => unknown): void;
  uninstall(): void;
}

export function installNativeFake(): NativeFake {
  let vek: Uint8Array | null = null;
  const live = new Map<string, Uint8Array>();
  const backup = new Map<string, Uint8Array>();
  const damaged = new Map<string, Uint8Array>();
  const meta = new Map<string, unknown>();
  const secure = new Map<string, string>();
  const index: NativeFake['index'] = { entries: null };
  const clipboard: NativeFake['clipboard'] = { text: null };
  const removedCreds: string[] = [];
  const failures = new Map<string, { text: string; when: (args: Args) => boolean }>();

  const idOf = (args: Args) => (typeof args.vaultId === 'string' ? args.vaultId : 'default');
  const key = () => {
    if (!vek) throw new Error(LOCKED);
    return vek;
  };
  const sealWithVek = (text: string) => {
    const iv = randomBytes(12);
    return { iv: b64(iv), ciphertext: b64(seal(key(), iv, new TextEncoder().encode(text))) };
  };
  const openWithVek = (iv: string, ciphertext: string) =>
    new TextDecoder().decode(open(key(), unb64(iv), unb64(ciphertext)));
  const encryptEntry = (plaintextJson: string) => {
    const dek = randomBytes(32);
    const iv = randomBytes(12);
    const dekIv = randomBytes(12);
    return {
      ciphertext: b64(seal(dek, iv, new TextEncoder().encode(plaintextJson))),
      iv: b64(iv),
      wrappedDek: b64(seal(key(), dekIv, dek)),
      dekIv: b64(dekIv),
    };
  };
  const decryptEntry = (p: Args) => {
    const dek = open(key(), unb64(p.dekIv as string), unb64(p.wrappedDek as string));
    return new TextDecoder().decode(open(dek, unb64(p.iv as string), unb64(p.ciphertext as string)));
  };
  // The one-pass commands over the pages' form of a payload, as native code reads and writes it.
  const isMap = (v: unknown): v is Args => typeof v === 'object' && v !== null && !Array.isArray(v);
  const invalid = (where: string) => new Error(`${INVALID_PAYLOAD_TEXT} (${where})`);
  const sealedOf = (r: Args, where: string) => {
    const { wrappedDek, dekIv, ciphertext, iv } = r;
    if (![wrappedDek, dekIv, ciphertext, iv].every((v) => typeof v === 'string')) throw invalid(where);
    return { wrappedDek, dekIv, ciphertext, iv } as Record<string, string>;
  };
  const openEntries = (args: Args) => {
    const bytes = (v: unknown) => Uint8Array.from(v as number[]);
    const text = new TextDecoder().decode(open(key(), bytes(args.iv), bytes(args.ciphertext)));
    let payload: unknown;
    try {
      payload = JSON.parse(text);
    } catch {
      throw invalid('<root>');
    }
    if (!isMap(payload) || !Array.isArray(payload.entries)) throw invalid('entries');
    const entries = payload.entries.map((r: unknown, i) => {
      if (!isMap(r) || typeof r.id !== 'string' || !isMap(r.hlc)) throw invalid(`entries.${i}`);
      const sealed = sealedOf(r, `entries.${i}`);
      let entry: unknown;
      try {
        entry = JSON.parse(decryptEntry(sealed));
      } catch (e) {
        if (!vek) throw e;
      }
      return isMap(entry) ? { id: r.id, hlc: r.hlc, entry } : { id: r.id, hlc: r.hlc, sealed };
    });
    const { tombstones, settings } = payload;
    return {
      entries,
      ...(tombstones === undefined ? {} : { tombstones }),
      ...(settings === undefined ? {} : { settings }),
    };
  };
  const sealEntries = (form: Args) => {
    if (!Array.isArray(form.entries) || !Array.isArray(form.tombstones)) throw invalid('entries');
    const entries = (form.entries as Args[]).map((r, i) => {
      const sealed = isMap(r.entry)
        ? encryptEntry(JSON.stringify(r.entry))
        : sealedOf(r.sealed as Args, `entries.${i}`);
      const { wrappedDek, dekIv, ciphertext, iv } = sealed;
      return { id: r.id, wrappedDek, dekIv, ciphertext, iv, hlc: r.hlc };
    });
    const { settings } = form;
    const text = JSON.stringify({ entries, tombstones: form.tombstones, ...(settings ? { settings } : {}) });
    const { iv, ciphertext } = sealWithVek(text);
    return { iv, ciphertext: Array.from(unb64(ciphertext)) };
  };
  const writeVault = (args: Args) => {
    const id = idOf(args);
    const old = live.get(id);
    if (old) backup.set(id, old);
    live.set(id, Uint8Array.from(args.blob as number[]));
  };

  // The live file where native code would open and write it; what that code leaves to the pages is left here too.
  const notPlain = (why: string) => new Error(`${VAULT_FILE_NOT_PLAIN}: ${why}`);
  const liveBlob = (args: Args) => {
    const bytes = live.get(idOf(args));
    if (!bytes) throw notPlain(`read vault: ${NOT_FOUND}`);
    try {
      return decodeVaultBlob(bytes);
    } catch {
      throw notPlain('unknown layout');
    }
  };
  const openVaultEntries = (args: Args) => {
    const blob = liveBlob(args);
    if (b64(blob.entriesIv) !== b64(Uint8Array.from(args.iv as number[]))) throw notPlain('changed');
    return openEntries({ iv: Array.from(blob.entriesIv), ciphertext: Array.from(blob.entriesCiphertext) });
  };
  const writeVaultEntries = (args: Args) => {
    const { slots } = liveBlob(args);
    const sealed = sealEntries(args.payload as Args);
    const blob = encodeVaultBlob({
      slots,
      entriesIv: unb64(sealed.iv),
      entriesCiphertext: Uint8Array.from(sealed.ciphertext),
    });
    writeVault({ ...args, blob: Array.from(blob) });
  };

  const handlers: Record<string, (args: Args) => unknown> = {
    storage_has_vault: (args) => (typeof args.vaultId === 'string' ? live.has(args.vaultId) : live.size > 0),
    storage_read_vault: (args) => {
      const bytes = live.get(idOf(args));
      if (!bytes) throw new Error(`read vault: ${NOT_FOUND}`);
      return Array.from(bytes);
    },
    storage_write_vault: (args) => writeVault(args),
    storage_read_vault_head: (args) => {
      const bytes = live.get(idOf(args));
      if (!bytes) throw new Error(`read vault: ${NOT_FOUND}`);
      let rest = 0;
      try {
        rest = decodeVaultBlob(bytes).entriesCiphertext.length;
      } catch {
        // left whole, for the pages to read
      }
      return { rest, head: Array.from(bytes.subarray(0, bytes.length - rest)) };
    },
    storage_write_vault_entries: (args) => writeVaultEntries(args),
    storage_open_vault_entries: (args) => openVaultEntries(args),
    storage_read_vault_backup: (args) => {
      const bytes = backup.get(idOf(args));
      return bytes ? Array.from(bytes) : null;
    },
    storage_restore_vault_backup: (args) => {
      const id = idOf(args);
      const bytes = backup.get(id);
      if (!bytes) return false;
      const current = live.get(id);
      if (current) damaged.set(id, current);
      live.set(id, bytes);
      return true;
    },
    storage_delete_vault: (args) => {
      const id = idOf(args);
      live.delete(id);
      backup.delete(id);
      damaged.delete(id);
    },
    storage_get_meta: (args) => (meta.has(args.key as string) ? structuredClone(meta.get(args.key as string)) : null),
    storage_set_meta: (args) => {
      meta.set(args.key as string, structuredClone(args.value));
    },
    storage_remove_meta: (args) => {
      meta.delete(args.key as string);
    },
    crypto_generate_vek: () => {
      vek = new Uint8Array(randomBytes(32));
      return b64(vek);
    },
    crypto_unlock_with_vek: (args) => {
      vek = unb64(args.vekB64 as string);
    },
    crypto_export_vek: () => b64(key()),
    crypto_rotate_vek: () => {
      key();
      vek = new Uint8Array(randomBytes(32));
      return b64(vek);
    },
    crypto_lock: () => {
      vek = null;
    },
    crypto_is_locked: () => vek === null,
    // The shell's fresh process after a lock; tests wrap it to see when it is asked for.
    shell_page_locked: () => null,
    crypto_generate_salt: () => b64(randomBytes(16)),
    crypto_generate_slot_id: () => b64(randomBytes(16)),
    crypto_wrap_vek_password: (args) => {
      const { kek, verifier } = slotKeys(args);
      const wrapIv = randomBytes(12);
      return { verifier, wrapIv: b64(wrapIv), wrappedVek: b64(seal(kek, wrapIv, key())) };
    },
    crypto_unwrap_vek_password: (args) => {
      const { kek, verifier } = slotKeys(args);
      if (verifier !== args.verifierB64) return false;
      vek = open(kek, unb64(args.wrapIvB64 as string), unb64(args.wrappedVekB64 as string));
      return true;
    },
    crypto_verify_password_slot: (args) => slotKeys(args).verifier === args.verifierB64,
    crypto_encrypt_entry: (args) => encryptEntry(args.plaintextJson as string),
    crypto_encrypt_entries: (args) => (args.plaintexts as string[]).map(encryptEntry),
    crypto_decrypt_entry: (args) => decryptEntry(args.payload as Args),
    crypto_decrypt_entries: (args) => (args.payloads as Args[]).map(decryptEntry),
    crypto_encrypt_with_vek: (args) => sealWithVek(args.plaintext as string),
    crypto_decrypt_with_vek: (args) => openWithVek(args.iv as string, args.ciphertext as string),
    crypto_open_entries: (args) => openEntries(args),
    crypto_seal_entries: (args) => sealEntries(args.payload as Args),
    link_set_index: (args) => {
      index.entries = args.entries as unknown[];
    },
    link_clear_index: () => {
      index.entries = null;
    },
    secure_get: (args) => secure.get(args.key as string) ?? null,
    secure_set: (args) => {
      secure.set(args.key as string, args.value as string);
    },
    backup_creds_tier: () => 'os',
    secure_delete: (args) => {
      secure.delete(args.key as string);
    },
    backup_creds_remove: (args) => {
      removedCreds.push(`${args.vaultId as string}:${args.targetId as string}`);
    },
    // The save dialog is cancelled unless a test answers a path.
    'plugin:dialog|save': () => null,
    shell_export_bytes: () => null,
    // Answered as a build without the native reader answers; tests wrap it with the answer they need.
    crypto_open_kdbx: () => {
      throw new Error('not available');
    },
    'plugin:clipboard|write_text': (args) => {
      clipboard.text = args.text as string;
    },
    'plugin:clipboard|read_text': () => clipboard.text,
    'plugin:clipboard|clear': () => {
      clipboard.text = null;
    },
    // Start at login starts off; tests wrap these to answer otherwise.
    'plugin:autostart|is_enabled': () => false,
    'plugin:autostart|enable': () => {},
    'plugin:autostart|disable': () => {},
  };

  const bridgeHandlers: Record<string, FakeHandler> = {};
  for (const cmd of Object.keys(handlers)) {
    bridgeHandlers[cmd] = (args: Args) => {
      const failure = failures.get(cmd);
      if (failure?.when(args)) throw new Error(failure.text);
      return handlers[cmd]!(args);
    };
  }
  const bridge = installFakeBridge(bridgeHandlers);
  const platform = createDesktopPlatform({ userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64)' });

  return {
    platform,
    bridge,
    live,
    backup,
    damaged,
    meta,
    secure,
    index,
    clipboard,
    removedCreds,
    vek: () => vek,
    fail: (cmd, text, when = () => true) => failures.set(cmd, { text, when }),
    heal: (cmd) => (cmd === undefined ? failures.clear() : failures.delete(cmd)),
    wrap: (cmd, handler) => {
      const next = handlers[cmd]!;
      handlers[cmd] = (args) => handler(args, next);
    },
    uninstall: () => bridge.uninstall(),
  };
}
