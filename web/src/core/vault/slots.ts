// Key slots: building password and recovery slots through the native VEK slot, sealing a new vault file, and the
// rules on which slots a vault may hold. Each rule returns a new blob; the caller writes it.
import { decodeBase64 } from '../encoding/base64';
import { serializeEntriesPayload, type EntriesPayload } from './entries-payload';
import type { VaultCrypto } from './platform-api';
import {
  MAX_SLOTS,
  SLOT_KIND,
  encodeVaultBlob,
  magicVersion,
  type PasswordSlot,
  type RecoverySlot,
  type VaultBlob,
  type VaultSlot,
  type WebauthnSlot,
} from './vault-file';

type SlotCrypto = Pick<VaultCrypto, 'generateSalt' | 'generateSlotId' | 'wrapVekPassword'>;

async function buildKeySlot<K extends 1 | 3>(crypto: SlotCrypto, kind: K, secret: string) {
  const saltB64 = await crypto.generateSalt();
  const slotIdB64 = await crypto.generateSlotId();
  const wrapped = await crypto.wrapVekPassword({
    password: secret,
    saltB64,
    slotIdB64,
    magicVersion: Array.from(magicVersion()),
  });
  return {
    kind,
    slotId: decodeBase64(slotIdB64),
    salt: decodeBase64(saltB64),
    verifier: decodeBase64(wrapped.verifier),
    wrapIv: decodeBase64(wrapped.wrapIv),
    wrappedVek: decodeBase64(wrapped.wrappedVek),
  };
}

/** Wraps the VEK held natively under a key derived from the password. */
export function buildPasswordSlot(crypto: SlotCrypto, password: string): Promise<PasswordSlot> {
  return buildKeySlot(crypto, SLOT_KIND.password, password);
}

/** Takes the normalised recovery code: its key is derived exactly like a password's. */
export function buildRecoverySlot(crypto: SlotCrypto, normalizedCode: string): Promise<RecoverySlot> {
  return buildKeySlot(crypto, SLOT_KIND.recovery, normalizedCode);
}

/** The bytes of a new vault file: the payload sealed with the VEK held natively, under the given slots. */
export async function sealNewVault(
  crypto: Pick<VaultCrypto, 'encryptWithVek'>,
  slots: VaultSlot[],
  payload: EntriesPayload,
): Promise<Uint8Array> {
  const sealed = await crypto.encryptWithVek(serializeEntriesPayload(payload));
  return encodeVaultBlob({
    slots,
    entriesIv: decodeBase64(sealed.iv),
    entriesCiphertext: decodeBase64(sealed.ciphertext),
  });
}

const TOO_MANY_SLOTS = `This vault already has the maximum number of slots (${MAX_SLOTS}).`;

function withSlots(blob: VaultBlob, slots: VaultSlot[]): VaultBlob {
  if (slots.length > MAX_SLOTS) throw new Error(TOO_MANY_SLOTS);
  return { ...blob, slots };
}

// Recovery slots do not unlock a vault day to day, so they never count as an unlock method.
function hasUnlockMethod(slots: VaultSlot[]): boolean {
  return slots.some((s) => !('payload' in s) && (s.kind === SLOT_KIND.password || s.kind === SLOT_KIND.webauthn));
}

function isKind(slot: VaultSlot, kind: number): boolean {
  return slot.kind === kind && !('payload' in slot);
}

export function appendSlot(blob: VaultBlob, slot: VaultSlot): VaultBlob {
  return withSlots(blob, [...blob.slots, slot]);
}

export function setPasswordSlot(blob: VaultBlob, slot: PasswordSlot): VaultBlob {
  return withSlots(blob, [...blob.slots.filter((s) => !isKind(s, SLOT_KIND.password)), slot]);
}

export function setRecoverySlot(blob: VaultBlob, slot: RecoverySlot): VaultBlob {
  return withSlots(blob, [...blob.slots.filter((s) => !isKind(s, SLOT_KIND.recovery)), slot]);
}

export function clearPasswordSlots(blob: VaultBlob): VaultBlob {
  const slots = blob.slots.filter((s) => !isKind(s, SLOT_KIND.password));
  if (slots.length === blob.slots.length) throw new Error('This vault has no master password to disable.');
  if (!hasUnlockMethod(slots)) {
    throw new Error("Can't disable the master password. Register a security key first so you can still unlock.");
  }
  return { ...blob, slots };
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

export function removeWebauthnSlot(blob: VaultBlob, slotId: Uint8Array): VaultBlob {
  const slots = blob.slots.filter(
    (s) => !(isKind(s, SLOT_KIND.webauthn) && sameBytes((s as WebauthnSlot).slotId, slotId)),
  );
  if (slots.length === blob.slots.length) throw new Error('Security key not found on this vault.');
  if (!hasUnlockMethod(slots)) {
    throw new Error(
      "Can't remove the last unlock method. Register another security key or set a master password first.",
    );
  }
  return { ...blob, slots };
}
