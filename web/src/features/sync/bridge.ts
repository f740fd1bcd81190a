// The crypto bridge the sync and enrolment code is written against: one snake_case function per native command,
// arguments in order. It takes its command caller, so two dispatchers can each serve a bridge in one test.
import { invoke } from '../../platform/transport';
import type { CommandName } from '../../platform/commands';

/** Calls a named command with its argument object; rejects with the command's error text. */
export type CommandCaller = (cmd: string, args?: object) => Promise<unknown>;

export interface HandshakeKeypair {
  privateKey: string;
  publicKey: string;
}
export interface SigningKeypair {
  secretKey: string;
  publicKey: string;
}
export interface HandshakeStart {
  sessionId: number;
  message: string;
}
export interface HandshakeStep {
  message: string | null;
  done: boolean;
}

export interface SyncWasm {
  export_vek(): Promise<string>;
  unlock_with_vek(vek: string): Promise<void>;
  generate_salt(): Promise<string>;
  generate_slot_id(): Promise<string>;
  wrap_vek_password(password: string, saltB64: string, slotIdB64: string, magicVersion: Uint8Array): Promise<unknown>;
  wrap_vek_webauthn(hmacSecretB64: string, slotIdB64: string, magicVersion: Uint8Array): Promise<unknown>;
  encrypt_with_vek(plaintext: string): Promise<unknown>;
  verify_password_slot(
    password: string,
    saltB64: string,
    slotIdB64: string,
    verifierB64: string,
    magicVersion: Uint8Array,
  ): Promise<boolean>;

  handshake_generate_keypair(): Promise<HandshakeKeypair>;
  handshake_start_initiator(localPrivB64: string, remotePubB64: string): Promise<HandshakeStart>;
  handshake_start_responder(localPrivB64: string, remotePubB64: string): Promise<number>;
  handshake_enroll_initiator(localPrivB64: string, pskB64: string): Promise<HandshakeStart>;
  handshake_enroll_responder(localPrivB64: string, pskB64: string): Promise<number>;
  handshake_read(sessionId: number, messageB64: string): Promise<HandshakeStep>;
  handshake_encrypt(sessionId: number, plaintext: string): Promise<string>;
  handshake_decrypt(sessionId: number, ciphertextB64: string): Promise<string>;
  handshake_remote_static(sessionId: number): Promise<string>;
  handshake_close(sessionId: number): Promise<void>;

  nostr_generate_key(): Promise<SigningKeypair>;
  nostr_public_key(secretB64: string): Promise<string>;
  /** `messageB64` is Base64 despite the command's key name. */
  nostr_sign(secretB64: string, messageB64: string): Promise<string>;
  nostr_verify(publicKeyB64: string, messageB64: string, signatureB64: string): Promise<boolean>;

  roster_sig_generate_key(): Promise<SigningKeypair>;
  roster_sig_public_key(secretB64: string): Promise<string>;
  roster_sign(secretB64: string, message: string): Promise<string>;
  roster_verify(publicKeyB64: string, message: string, signatureB64: string): Promise<boolean>;
  roster_admission_public_key(password: string, saltB64: string): Promise<string>;
  roster_admission_sign(password: string, saltB64: string, message: string): Promise<string>;
}

/** The page's own command caller: the native bridge. */
export const pageCaller: CommandCaller = (cmd, args) =>
  (invoke as (c: CommandName, a?: object) => Promise<unknown>)(cmd as CommandName, args);

export function createSyncWasm(call: CommandCaller = pageCaller): SyncWasm {
  // Each function's result is the command's result; the types above are the commands' documented shapes.
  const c = <T>(cmd: string, args?: object) => call(cmd, args) as Promise<T>;
  return {
    export_vek: () => c('crypto_export_vek'),
    unlock_with_vek: (vekB64) => c('crypto_unlock_with_vek', { vekB64 }),
    generate_salt: () => c('crypto_generate_salt'),
    generate_slot_id: () => c('crypto_generate_slot_id'),
    wrap_vek_password: (password, saltB64, slotIdB64, magicVersion) =>
      c('crypto_wrap_vek_password', { password, saltB64, slotIdB64, magicVersion }),
    wrap_vek_webauthn: (hmacSecretB64, slotIdB64, magicVersion) =>
      c('crypto_wrap_vek_webauthn', { hmacSecretB64, slotIdB64, magicVersion }),
    encrypt_with_vek: (plaintext) => c('crypto_encrypt_with_vek', { plaintext }),
    verify_password_slot: (password, saltB64, slotIdB64, verifierB64, magicVersion) =>
      c('crypto_verify_password_slot', { password, saltB64, slotIdB64, verifierB64, magicVersion }),

    handshake_generate_keypair: () => c('sync_handshake_generate_keypair'),
    handshake_start_initiator: (localPrivB64, remotePubB64) =>
      c('sync_handshake_start_initiator', { localPrivB64, remotePubB64 }),
    handshake_start_responder: (localPrivB64, remotePubB64) =>
      c('sync_handshake_start_responder', { localPrivB64, remotePubB64 }),
    handshake_enroll_initiator: (localPrivB64, pskB64) =>
      c('sync_handshake_enroll_initiator', { localPrivB64, pskB64 }),
    handshake_enroll_responder: (localPrivB64, pskB64) =>
      c('sync_handshake_enroll_responder', { localPrivB64, pskB64 }),
    handshake_read: (sessionId, messageB64) => c('sync_handshake_read', { sessionId, messageB64 }),
    handshake_encrypt: (sessionId, plaintext) => c('sync_handshake_encrypt', { sessionId, plaintext }),
    handshake_decrypt: (sessionId, ciphertextB64) => c('sync_handshake_decrypt', { sessionId, ciphertextB64 }),
    handshake_remote_static: (sessionId) => c('sync_handshake_remote_static', { sessionId }),
    handshake_close: (sessionId) => c('sync_handshake_close', { sessionId }),

    nostr_generate_key: () => c('sync_nostr_generate_key'),
    nostr_public_key: (secretB64) => c('sync_nostr_public_key', { secretB64 }),
    nostr_sign: (secretB64, messageB64) => c('sync_nostr_sign', { secretB64, messageHex: messageB64 }),
    nostr_verify: (publicKeyB64, messageB64, signatureB64) =>
      c('sync_nostr_verify', { publicKeyHex: publicKeyB64, messageHex: messageB64, signatureHex: signatureB64 }),

    roster_sig_generate_key: () => c('sync_roster_sig_generate_key'),
    roster_sig_public_key: (secretB64) => c('sync_roster_sig_public_key', { secretB64 }),
    roster_sign: (secretB64, message) => c('sync_roster_sign', { secretB64, message }),
    roster_verify: (publicKeyB64, message, signatureB64) =>
      c('sync_roster_verify', { publicKeyB64, message, signatureB64 }),
    roster_admission_public_key: (password, saltB64) => c('sync_roster_admission_public_key', { password, saltB64 }),
    roster_admission_sign: (password, saltB64, message) =>
      c('sync_roster_admission_sign', { password, saltB64, message }),
  };
}
