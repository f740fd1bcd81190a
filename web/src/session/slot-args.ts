// Slot fields as the native slot commands take them: standard Base64, with the format's magic and version.
import { encodeBase64 } from '../core/encoding/base64';
import { magicVersion, type PasswordSlot, type RecoverySlot } from '../core/vault';
import type { Platform, UnwrapVekPasswordArgs, VerifyPasswordSlotArgs } from '../platform/types';

type KeySlot = PasswordSlot | RecoverySlot;

export function unwrapArgs(slot: KeySlot, secret: string): UnwrapVekPasswordArgs {
  return {
    password: secret,
    saltB64: encodeBase64(slot.salt),
    slotIdB64: encodeBase64(slot.slotId),
    verifierB64: encodeBase64(slot.verifier),
    wrapIvB64: encodeBase64(slot.wrapIv),
    wrappedVekB64: encodeBase64(slot.wrappedVek),
    magicVersion: Array.from(magicVersion()),
  };
}

export function verifyArgs(slot: KeySlot, secret: string): VerifyPasswordSlotArgs {
  return {
    password: secret,
    saltB64: encodeBase64(slot.salt),
    slotIdB64: encodeBase64(slot.slotId),
    verifierB64: encodeBase64(slot.verifier),
    magicVersion: Array.from(magicVersion()),
  };
}

/** Whether the secret opens the slot, without touching the key held natively. */
export function slotAccepts(crypto: Pick<Platform['crypto'], 'verifyPasswordSlot'>, slot: KeySlot, secret: string) {
  return crypto.verifyPasswordSlot(verifyArgs(slot, secret));
}
