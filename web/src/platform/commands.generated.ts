// Generated from `corvane-cmd --table` and `--shell-table` by `npm run commands:generate`; do not edit.
// Arguments are listed in the order the bridge reads them.

export const COMMAND_TABLE = {
  storage_has_vault: { async: false, bytesResult: null, args: [{ key: 'vaultId', kind: 'optionalText' }] },
  storage_read_vault: { async: false, bytesResult: '', args: [{ key: 'vaultId', kind: 'optionalText' }] },
  storage_write_vault: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'blob', kind: 'bytes' },
      { key: 'vaultId', kind: 'optionalText' },
    ],
  },
  storage_delete_vault: { async: false, bytesResult: null, args: [{ key: 'vaultId', kind: 'text' }] },
  storage_read_vault_backup: { async: false, bytesResult: '', args: [{ key: 'vaultId', kind: 'optionalText' }] },
  storage_read_vault_head: { async: false, bytesResult: 'head', args: [{ key: 'vaultId', kind: 'optionalText' }] },
  storage_write_vault_entries: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'payload', kind: 'record' },
      { key: 'vaultId', kind: 'optionalText' },
    ],
  },
  storage_open_vault_entries: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'iv', kind: 'bytes' },
      { key: 'vaultId', kind: 'optionalText' },
    ],
  },
  storage_restore_vault_backup: { async: false, bytesResult: null, args: [{ key: 'vaultId', kind: 'optionalText' }] },
  storage_get_meta: { async: false, bytesResult: null, args: [{ key: 'key', kind: 'text' }] },
  storage_set_meta: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'key', kind: 'text' },
      { key: 'value', kind: 'any' },
    ],
  },
  storage_remove_meta: { async: false, bytesResult: null, args: [{ key: 'key', kind: 'text' }] },
  crypto_generate_vek: { async: false, bytesResult: null, args: [] },
  crypto_unlock_with_vek: { async: false, bytesResult: null, args: [{ key: 'vekB64', kind: 'text' }] },
  crypto_export_vek: { async: false, bytesResult: null, args: [] },
  crypto_rotate_vek: { async: false, bytesResult: null, args: [] },
  crypto_lock: { async: false, bytesResult: null, args: [] },
  crypto_is_locked: { async: false, bytesResult: null, args: [] },
  crypto_generate_salt: { async: false, bytesResult: null, args: [] },
  crypto_generate_slot_id: { async: false, bytesResult: null, args: [] },
  crypto_wrap_vek_password: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'password', kind: 'text' },
      { key: 'saltB64', kind: 'text' },
      { key: 'slotIdB64', kind: 'text' },
      { key: 'magicVersion', kind: 'bytes' },
    ],
  },
  crypto_unwrap_vek_password: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'password', kind: 'text' },
      { key: 'saltB64', kind: 'text' },
      { key: 'slotIdB64', kind: 'text' },
      { key: 'verifierB64', kind: 'text' },
      { key: 'wrapIvB64', kind: 'text' },
      { key: 'wrappedVekB64', kind: 'text' },
      { key: 'magicVersion', kind: 'bytes' },
    ],
  },
  crypto_verify_password_slot: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'password', kind: 'text' },
      { key: 'saltB64', kind: 'text' },
      { key: 'slotIdB64', kind: 'text' },
      { key: 'verifierB64', kind: 'text' },
      { key: 'magicVersion', kind: 'bytes' },
    ],
  },
  crypto_wrap_vek_webauthn: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'hmacSecretB64', kind: 'text' },
      { key: 'slotIdB64', kind: 'text' },
      { key: 'magicVersion', kind: 'bytes' },
    ],
  },
  crypto_unwrap_vek_webauthn: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'hmacSecretB64', kind: 'text' },
      { key: 'slotIdB64', kind: 'text' },
      { key: 'verifierB64', kind: 'text' },
      { key: 'wrapIvB64', kind: 'text' },
      { key: 'wrappedVekB64', kind: 'text' },
      { key: 'magicVersion', kind: 'bytes' },
    ],
  },
  crypto_verify_webauthn_slot: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'hmacSecretB64', kind: 'text' },
      { key: 'slotIdB64', kind: 'text' },
      { key: 'verifierB64', kind: 'text' },
      { key: 'magicVersion', kind: 'bytes' },
    ],
  },
  crypto_encrypt_entry: { async: false, bytesResult: null, args: [{ key: 'plaintextJson', kind: 'text' }] },
  crypto_encrypt_entries: { async: false, bytesResult: null, args: [{ key: 'plaintexts', kind: 'recordList' }] },
  crypto_decrypt_entry: { async: false, bytesResult: null, args: [{ key: 'payload', kind: 'record' }] },
  crypto_decrypt_entries: { async: false, bytesResult: null, args: [{ key: 'payloads', kind: 'recordList' }] },
  crypto_encrypt_with_vek: { async: false, bytesResult: null, args: [{ key: 'plaintext', kind: 'text' }] },
  crypto_decrypt_with_vek: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'iv', kind: 'text' },
      { key: 'ciphertext', kind: 'text' },
    ],
  },
  crypto_passkey_import_pkcs8: { async: false, bytesResult: null, args: [{ key: 'pkcs8B64', kind: 'text' }] },
  crypto_open_entries: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'iv', kind: 'bytes' },
      { key: 'ciphertext', kind: 'bytes' },
    ],
  },
  crypto_seal_entries: { async: false, bytesResult: 'ciphertext', args: [{ key: 'payload', kind: 'record' }] },
  crypto_open_kdbx: {
    async: true,
    bytesResult: null,
    args: [
      { key: 'fileB64', kind: 'text' },
      { key: 'password', kind: 'text' },
      { key: 'keyfileB64', kind: 'optionalText' },
    ],
  },
  secure_get: { async: false, bytesResult: null, args: [{ key: 'key', kind: 'text' }] },
  secure_set: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'key', kind: 'text' },
      { key: 'value', kind: 'text' },
    ],
  },
  secure_delete: { async: false, bytesResult: null, args: [{ key: 'key', kind: 'text' }] },
  link_set_index: { async: false, bytesResult: null, args: [{ key: 'entries', kind: 'recordList' }] },
  link_clear_index: { async: false, bytesResult: null, args: [] },
  link_arm_sync_invite: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'payload', kind: 'text' },
      { key: 'ttlMs', kind: 'u64' },
    ],
  },
  link_clear_sync_invite: { async: false, bytesResult: null, args: [] },
  link_set_sync_identity: { async: false, bytesResult: null, args: [{ key: 'publicKey', kind: 'text' }] },
  link_sync_peers: { async: false, bytesResult: null, args: [] },
  link_sync_send: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'peerId', kind: 'text' },
      { key: 'frame', kind: 'text' },
    ],
  },
  pairing_begin: { async: false, bytesResult: null, args: [] },
  pairing_cancel: { async: false, bytesResult: null, args: [] },
  pairing_is_open: { async: false, bytesResult: null, args: [] },
  pairing_list: { async: false, bytesResult: null, args: [] },
  pairing_public_key: { async: false, bytesResult: null, args: [] },
  pairing_forget: { async: false, bytesResult: null, args: [{ key: 'publicKey', kind: 'text' }] },
  spotlight_search: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'query', kind: 'text' },
      { key: 'limit', kind: 'u64' },
    ],
  },
  spotlight_copy_password: { async: false, bytesResult: null, args: [{ key: 'id', kind: 'text' }] },
  spotlight_hide: { async: false, bytesResult: null, args: [] },
  spotlight_set_height: { async: false, bytesResult: null, args: [{ key: 'height', kind: 'number' }] },
  spotlight_open_entry: { async: false, bytesResult: null, args: [{ key: 'id', kind: 'text' }] },
  spotlight_open_main: { async: false, bytesResult: null, args: [] },
  spotlight_active_tab: { async: false, bytesResult: null, args: [] },
  spotlight_request_fill: { async: false, bytesResult: null, args: [{ key: 'id', kind: 'text' }] },
  sync_handshake_generate_keypair: { async: false, bytesResult: null, args: [] },
  sync_handshake_start_initiator: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'localPrivB64', kind: 'text' },
      { key: 'remotePubB64', kind: 'text' },
    ],
  },
  sync_handshake_start_responder: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'localPrivB64', kind: 'text' },
      { key: 'remotePubB64', kind: 'text' },
    ],
  },
  sync_handshake_enroll_initiator: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'localPrivB64', kind: 'text' },
      { key: 'pskB64', kind: 'text' },
    ],
  },
  sync_handshake_enroll_responder: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'localPrivB64', kind: 'text' },
      { key: 'pskB64', kind: 'text' },
    ],
  },
  sync_handshake_read: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'sessionId', kind: 'u32' },
      { key: 'messageB64', kind: 'text' },
    ],
  },
  sync_handshake_encrypt: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'sessionId', kind: 'u32' },
      { key: 'plaintext', kind: 'text' },
    ],
  },
  sync_handshake_decrypt: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'sessionId', kind: 'u32' },
      { key: 'ciphertextB64', kind: 'text' },
    ],
  },
  sync_handshake_remote_static: { async: false, bytesResult: null, args: [{ key: 'sessionId', kind: 'u32' }] },
  sync_handshake_close: { async: false, bytesResult: null, args: [{ key: 'sessionId', kind: 'u32' }] },
  sync_nostr_generate_key: { async: false, bytesResult: null, args: [] },
  sync_nostr_public_key: { async: false, bytesResult: null, args: [{ key: 'secretB64', kind: 'text' }] },
  sync_nostr_sign: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'secretB64', kind: 'text' },
      { key: 'messageHex', kind: 'text' },
    ],
  },
  sync_nostr_verify: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'publicKeyHex', kind: 'text' },
      { key: 'messageHex', kind: 'text' },
      { key: 'signatureHex', kind: 'text' },
    ],
  },
  sync_roster_sig_generate_key: { async: false, bytesResult: null, args: [] },
  sync_roster_sig_public_key: { async: false, bytesResult: null, args: [{ key: 'secretB64', kind: 'text' }] },
  sync_roster_sign: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'secretB64', kind: 'text' },
      { key: 'message', kind: 'text' },
    ],
  },
  sync_roster_verify: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'publicKeyB64', kind: 'text' },
      { key: 'message', kind: 'text' },
      { key: 'signatureB64', kind: 'text' },
    ],
  },
  sync_roster_admission_public_key: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'password', kind: 'text' },
      { key: 'saltB64', kind: 'text' },
    ],
  },
  sync_roster_admission_sign: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'password', kind: 'text' },
      { key: 'saltB64', kind: 'text' },
      { key: 'message', kind: 'text' },
    ],
  },
  backup_send: {
    async: true,
    bytesResult: 'body',
    args: [
      { key: 'vaultId', kind: 'text' },
      { key: 'targetId', kind: 'text' },
      { key: 'auth', kind: 'record' },
      { key: 'method', kind: 'text' },
      { key: 'url', kind: 'text' },
      { key: 'headers', kind: 'stringMap' },
      { key: 'body', kind: 'optionalBytes' },
    ],
  },
  backup_creds_save: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'vaultId', kind: 'text' },
      { key: 'targetId', kind: 'text' },
      { key: 'origin', kind: 'text' },
      { key: 'secrets', kind: 'text' },
    ],
  },
  backup_creds_remove: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'vaultId', kind: 'text' },
      { key: 'targetId', kind: 'text' },
    ],
  },
  backup_run_report: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'summary', kind: 'text' },
      { key: 'failed', kind: 'boolean' },
    ],
  },
  backup_creds_tier: { async: false, bytesResult: null, args: [] },
  http_send: {
    async: true,
    bytesResult: 'body',
    args: [
      { key: 'method', kind: 'text' },
      { key: 'url', kind: 'text' },
      { key: 'headers', kind: 'stringMap' },
      { key: 'body', kind: 'optionalBytes' },
    ],
  },
  quit_app: { async: false, bytesResult: null, args: [] },
  hide_to_tray: { async: false, bytesResult: null, args: [] },
  tray_theme: { async: false, bytesResult: null, args: [{ key: 'dark', kind: 'boolean' }] },
  shell_set_language: { async: false, bytesResult: null, args: [{ key: 'language', kind: 'text' }] },
  shell_page_locked: { async: false, bytesResult: null, args: [{ key: 'dark', kind: 'boolean' }] },
  shell_page_shown: { async: false, bytesResult: null, args: [] },
  core_version: { async: false, bytesResult: null, args: [] },
  self_updatable: { async: false, bytesResult: null, args: [] },
  shell_export_bytes: {
    async: false,
    bytesResult: null,
    args: [
      { key: 'path', kind: 'text' },
      { key: 'bytes', kind: 'bytes' },
    ],
  },
} as const;

// The shell's own operations, routed by their "plugin:<plugin>|<operation>" names.
export const SHELL_TABLE = {
  'plugin:app|version': { async: false, bytesResult: null, args: [] },
  'plugin:clipboard|write_text': { async: false, bytesResult: null, args: [{ key: 'text', kind: 'text' }] },
  'plugin:clipboard|clear': { async: false, bytesResult: null, args: [] },
  'plugin:clipboard|read_text': { async: false, bytesResult: null, args: [] },
  'plugin:autostart|enable': { async: false, bytesResult: null, args: [] },
  'plugin:autostart|disable': { async: false, bytesResult: null, args: [] },
  'plugin:autostart|is_enabled': { async: false, bytesResult: null, args: [] },
  'plugin:dialog|save': {
    async: false,
    bytesResult: null,
    args: [
      { key: 'title', kind: 'optionalText' },
      { key: 'defaultPath', kind: 'optionalText' },
      { key: 'filters', kind: 'optionalAny' },
    ],
  },
  'plugin:dialog|message': {
    async: false,
    bytesResult: null,
    args: [
      { key: 'message', kind: 'text' },
      { key: 'title', kind: 'optionalText' },
      { key: 'kind', kind: 'optionalText' },
      { key: 'okLabel', kind: 'optionalText' },
      { key: 'cancelLabel', kind: 'optionalText' },
    ],
  },
  'plugin:event|emit': {
    async: false,
    bytesResult: null,
    args: [
      { key: 'event', kind: 'text' },
      { key: 'payload', kind: 'any' },
    ],
  },
  'plugin:log|log': {
    async: false,
    bytesResult: null,
    args: [
      { key: 'level', kind: 'u32' },
      { key: 'message', kind: 'text' },
    ],
  },
  'plugin:opener|open_url': { async: false, bytesResult: null, args: [{ key: 'url', kind: 'text' }] },
  'plugin:process|restart': { async: false, bytesResult: null, args: [] },
  'plugin:updater|check': { async: true, bytesResult: null, args: [] },
  'plugin:updater|download_and_install': { async: true, bytesResult: null, args: [{ key: 'version', kind: 'text' }] },
} as const;
