// Types of the native commands, derived from the generated table: a misspelt command name, a missing required
// argument or an undeclared key is a compile error.
import type { JsonText } from '../core/encoding/json-text';
import { COMMAND_TABLE, SHELL_TABLE } from './commands.generated';

/** The JSON a page sends for each argument kind of the bridge. */
interface KindValues {
  text: string;
  optionalText: string | null;
  bytes: Uint8Array;
  optionalBytes: Uint8Array | null;
  u32: number;
  u64: number;
  number: number;
  boolean: boolean;
  any: unknown;
  optionalAny: unknown;
  stringMap: Readonly<Record<string, string>>;
  record: object;
  /** Records, or texts (the plaintexts of a batch seal). */
  recordList: readonly (object | string)[] | JsonText;
}

export type ArgKind = keyof KindValues;

export interface CommandSpec {
  readonly async: boolean;
  /** Where the result carries bytes: '' for the whole result, a member's name, or null. */
  readonly bytesResult: string | null;
  readonly args: ReadonlyArray<{ readonly key: string; readonly kind: ArgKind }>;
}

type Table = typeof COMMAND_TABLE;
type ShellTable = typeof SHELL_TABLE;

export type CommandName = keyof Table;
/** The shell's operations: "plugin:<plugin>|<operation>". */
export type ShellOperation = keyof ShellTable;

/** The tables themselves; assigning them here makes the compiler refuse a kind the pages do not know. */
export const commandTable: { readonly [C in CommandName]: CommandSpec } = COMMAND_TABLE;
export const shellTable: { readonly [O in ShellOperation]: CommandSpec } = SHELL_TABLE;

type OptionalKind = 'optionalText' | 'optionalBytes' | 'optionalAny';
type Simplify<T> = { [K in keyof T]: T[K] } & {};
type Arg = { readonly key: string; readonly kind: ArgKind };

/**
 * The argument object of a row: required kinds are required keys, optional kinds may be left out, and a row without
 * arguments takes only the empty object.
 */
type ArgsOfRow<A extends Arg> = [A] extends [never]
  ? Record<string, never>
  : Simplify<
      {
        [R in A as R['kind'] extends OptionalKind ? never : R['key']]: KindValues[R['kind']];
      } & {
        [R in A as R['kind'] extends OptionalKind ? R['key'] : never]?: KindValues[R['kind']] | undefined;
      }
    >;

export type CommandArgs<C extends CommandName> = ArgsOfRow<Table[C]['args'][number]>;
export type ShellArgs<O extends ShellOperation> = ArgsOfRow<ShellTable[O]['args'][number]>;

// Result records, in the key order native code writes them.
export interface PasswordSlotBlob {
  verifier: string;
  wrapIv: string;
  wrappedVek: string;
}
export interface EncryptedPayload {
  ciphertext: string;
  iv: string;
  wrappedDek: string;
  dekIv: string;
}
export interface MasterEncrypted {
  iv: string;
  ciphertext: string;
}
export interface PasskeyImportResult {
  privateKey: string;
  publicKeyCose: string;
  alg: number;
}
export interface KdbxEntry {
  strings: Array<{ key: string; value: string; protected: boolean }>;
}
export interface MatchSummary {
  id: string;
  name: string;
  secondary: string;
}
export interface PairedPeer {
  publicKey: string;
  label: string;
  pairedAt: number;
}
export interface ConnectedPeer {
  peerId: string;
  link: number;
}
export interface HandshakeStart {
  sessionId: number;
  message: string;
}
export interface HandshakeStep {
  message: string | null;
  done: boolean;
}
export interface HandshakeKeypair {
  privateKey: string;
  publicKey: string;
}
export interface SigningKeypair {
  secretKey: string;
  publicKey: string;
}
export interface HttpResponse {
  status: number;
  body: Uint8Array;
}
export type SecretStoreTier = 'os' | 'kernel' | 'none';

interface Results {
  storage_has_vault: boolean;
  storage_read_vault: Uint8Array;
  storage_write_vault: null;
  storage_delete_vault: null;
  storage_read_vault_backup: Uint8Array | null;
  storage_restore_vault_backup: boolean;
  storage_get_meta: unknown;
  storage_set_meta: null;
  storage_remove_meta: null;
  storage_read_vault_head: { rest: number; head: Uint8Array };
  storage_write_vault_entries: null;
  storage_open_vault_entries: unknown;
  crypto_generate_vek: string;
  crypto_unlock_with_vek: null;
  crypto_export_vek: string;
  crypto_rotate_vek: string;
  crypto_lock: null;
  crypto_is_locked: boolean;
  crypto_generate_salt: string;
  crypto_generate_slot_id: string;
  crypto_wrap_vek_password: PasswordSlotBlob;
  crypto_unwrap_vek_password: boolean;
  crypto_verify_password_slot: boolean;
  crypto_wrap_vek_webauthn: PasswordSlotBlob;
  crypto_unwrap_vek_webauthn: boolean;
  crypto_verify_webauthn_slot: boolean;
  crypto_encrypt_entry: EncryptedPayload;
  crypto_encrypt_entries: EncryptedPayload[];
  crypto_decrypt_entry: string;
  crypto_decrypt_entries: string[];
  crypto_encrypt_with_vek: MasterEncrypted;
  crypto_decrypt_with_vek: string;
  crypto_passkey_import_pkcs8: PasskeyImportResult;
  crypto_open_entries: unknown;
  crypto_seal_entries: { iv: string; ciphertext: Uint8Array };
  secure_get: string | null;
  secure_set: null;
  secure_delete: null;
  backup_creds_tier: SecretStoreTier;
  crypto_open_kdbx: KdbxEntry[];
  shell_export_bytes: null;
  link_set_index: null;
  link_clear_index: null;
  spotlight_search: MatchSummary[];
  spotlight_copy_password: null;
  spotlight_hide: null;
  spotlight_set_height: null;
  spotlight_open_entry: null;
  spotlight_open_main: null;
  pairing_begin: string;
  pairing_cancel: null;
  pairing_is_open: boolean;
  pairing_list: PairedPeer[];
  pairing_public_key: string;
  pairing_forget: boolean;
  link_arm_sync_invite: null;
  link_clear_sync_invite: null;
  link_set_sync_identity: null;
  link_sync_peers: ConnectedPeer[];
  link_sync_send: null;
  spotlight_active_tab: string | null;
  spotlight_request_fill: null;
  sync_handshake_generate_keypair: HandshakeKeypair;
  sync_handshake_start_initiator: HandshakeStart;
  sync_handshake_start_responder: number;
  sync_handshake_enroll_initiator: HandshakeStart;
  sync_handshake_enroll_responder: number;
  sync_handshake_read: HandshakeStep;
  sync_handshake_encrypt: string;
  sync_handshake_decrypt: string;
  sync_handshake_remote_static: string;
  sync_handshake_close: null;
  sync_nostr_generate_key: SigningKeypair;
  sync_nostr_public_key: string;
  sync_nostr_sign: string;
  sync_nostr_verify: boolean;
  sync_roster_sig_generate_key: SigningKeypair;
  sync_roster_sig_public_key: string;
  sync_roster_sign: string;
  sync_roster_verify: boolean;
  sync_roster_admission_public_key: string;
  sync_roster_admission_sign: string;
  http_send: HttpResponse;
  backup_send: HttpResponse;
  backup_creds_save: null;
  backup_creds_remove: null;
  backup_run_report: null;
  quit_app: null;
  hide_to_tray: null;
  tray_theme: null;
  shell_set_language: null;
  shell_page_locked: null;
  shell_page_shown: null;
  core_version: string;
  self_updatable: boolean;
}

// A command added to the native table without a result type here fails to compile (the index below), and so does a
// result type left behind for a command the table no longer has (the check after it).
export type CommandResult<C extends CommandName> = { [K in CommandName]: Results[K] }[C];
type Holds<T extends true> = T;
export type NoStaleResultTypes = Holds<[Exclude<keyof Results, CommandName>] extends [never] ? true : false>;

/** What the shell answers an update check: null when nothing newer is published. */
export interface UpdateRecord {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

interface ShellResults {
  'plugin:app|version': string;
  'plugin:clipboard|write_text': null;
  'plugin:clipboard|clear': null;
  'plugin:clipboard|read_text': string | null;
  'plugin:autostart|enable': null;
  'plugin:autostart|disable': null;
  'plugin:autostart|is_enabled': boolean;
  'plugin:dialog|save': string | null;
  /** True for the confirming button when the dialog asks; null when it only tells. */
  'plugin:dialog|message': boolean | null;
  'plugin:event|emit': null;
  'plugin:log|log': null;
  'plugin:opener|open_url': null;
  'plugin:process|restart': null;
  'plugin:updater|check': UpdateRecord | null;
  'plugin:updater|download_and_install': null;
}

// As for the commands: an operation without a result type, or a result type without an operation, fails to compile.
export type ShellResult<O extends ShellOperation> = { [K in ShellOperation]: ShellResults[K] }[O];
export type NoStaleShellResultTypes = Holds<
  [Exclude<keyof ShellResults, ShellOperation>] extends [never] ? true : false
>;
