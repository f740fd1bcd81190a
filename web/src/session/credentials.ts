// Changing how a vault opens: the master password, the recovery code and the vault key itself. Each change is a
// rewrite of the whole file, read back and verified; a rewrite that does not verify is undone from the backup copy.
import {
  buildPasswordSlot,
  buildRecoverySlot,
  clearPasswordSlots,
  encodeVaultBlob,
  getPasswordSlot,
  getRecoverySlots,
  makeRecoveryCode,
  normalizeRecoveryCode,
  setPasswordSlot,
  setRecoverySlot,
  SLOT_KIND,
  type VaultBlob,
} from '../core/vault';
import { encodeBase64 } from '../core/encoding/base64';
import { sessionTexts } from './messages';
import { slotAccepts } from './slot-args';
import type { SessionInternals } from './session-internals';
import type { DecodedVault } from './vault-read';
import { restoreQuietly, verifyAndReplaceBackup } from './verify';

// Internal: never shown; the user sees the action's own text.
const PASSWORD_NOT_VERIFIED = 'password slot failed post-write verify';
const RECOVERY_NOT_VERIFIED = 'recovery slot failed post-write verify';
const ROTATED_NOT_VERIFIED = 'rotated password slot failed post-write verify';

function requireUnlocked(s: SessionInternals, text: () => string): void {
  if (s.getState().isLocked) throw new Error(text());
}

async function passwordOpens(s: SessionInternals, { blob }: DecodedVault, password: string, failure: string) {
  const slot = getPasswordSlot(blob);
  if (!slot || !(await slotAccepts(s.platform.crypto, slot, password))) throw new Error(failure);
}

// Recovery slots are tried in file order when unlocking; after a change there is exactly one.
async function recoveryCodeOpens(s: SessionInternals, { blob }: DecodedVault, normalized: string) {
  const slots = getRecoverySlots(blob);
  if (slots.length !== 1 || !(await slotAccepts(s.platform.crypto, slots[0]!, normalized))) {
    throw new Error(RECOVERY_NOT_VERIFIED);
  }
}

/** Writes a changed file, verifies it and makes it the backup copy too; undoes it and fails with `text` otherwise. */
async function rewriteVerified(
  s: SessionInternals,
  next: VaultBlob,
  check: (written: DecodedVault) => Promise<void>,
  text: () => string,
): Promise<void> {
  const storage = s.storage();
  // A failed write leaves the live file as it was.
  await storage.writeVaultBlob(encodeVaultBlob(next));
  try {
    await verifyAndReplaceBackup(storage, check);
  } catch (e) {
    console.error('[vault] rewritten vault file did not verify; restoring the previous one:', e);
    await restoreQuietly(storage);
    throw new Error(text());
  }
}

export async function verifyMasterPassword(s: SessionInternals, password: string): Promise<boolean> {
  const { blob } = await s.readDecodedBlob();
  const slot = getPasswordSlot(blob);
  if (!slot) return false;
  return slotAccepts(s.platform.crypto, slot, password);
}

async function replacePasswordSlot(s: SessionInternals, password: string): Promise<void> {
  const { blob } = await s.readDecodedBlob();
  const next = setPasswordSlot(blob, await buildPasswordSlot(s.platform.crypto, password));
  await rewriteVerified(
    s,
    next,
    (written) => passwordOpens(s, written, password, PASSWORD_NOT_VERIFIED),
    sessionTexts.passwordNotSaved,
  );
  await s.refreshSlotMetadata();
}

export function changeMasterPassword(s: SessionInternals, password: string): Promise<void> {
  s.setState({ error: null });
  return s.exclusive(async () => {
    requireUnlocked(s, sessionTexts.lockedBeforeChange);
    const { blob } = await s.readDecodedBlob();
    if (!getPasswordSlot(blob)) throw new Error(sessionTexts.noPasswordToChange());
    await replacePasswordSlot(s, password);
  });
}

export function setMasterPassword(s: SessionInternals, password: string): Promise<void> {
  s.setState({ error: null });
  return s.exclusive(async () => {
    requireUnlocked(s, sessionTexts.lockedBeforeSet);
    await replacePasswordSlot(s, password);
  });
}

export function disableMasterPassword(s: SessionInternals): Promise<void> {
  s.setState({ error: null });
  return s.exclusive(async () => {
    requireUnlocked(s, sessionTexts.lockedBeforeDisable);
    const { blob } = await s.readDecodedBlob();
    const next = clearPasswordSlots(blob);
    await rewriteVerified(
      s,
      next,
      async ({ blob: written }) => {
        if (getPasswordSlot(written)) throw new Error('password slot still present after write');
      },
      sessionTexts.passwordNotRemoved,
    );
    await s.refreshSlotMetadata();
  });
}

export function generateRecoveryCode(s: SessionInternals): Promise<string> {
  s.setState({ error: null });
  return s.exclusive(async () => {
    requireUnlocked(s, sessionTexts.lockedBeforeRecoveryCode);
    const { blob } = await s.readDecodedBlob();
    const code = makeRecoveryCode();
    const normalized = normalizeRecoveryCode(code);
    const next = setRecoverySlot(blob, await buildRecoverySlot(s.platform.crypto, normalized));
    await rewriteVerified(
      s,
      next,
      (written) => recoveryCodeOpens(s, written, normalized),
      sessionTexts.recoveryCodeNotSaved,
    );
    await s.refreshSlotMetadata();
    return code;
  });
}

function withoutSecurityKeys(blob: VaultBlob): VaultBlob {
  return { ...blob, slots: blob.slots.filter((slot) => !(slot.kind === SLOT_KIND.webauthn && !('payload' in slot))) };
}

export function rotateSecret(s: SessionInternals, password: string): Promise<string> {
  s.setState({ error: null });
  return s.exclusive(async () => {
    requireUnlocked(s, sessionTexts.lockedBeforeRotate);
    if (!(await verifyMasterPassword(s, password))) throw new Error(sessionTexts.rotateWrongPassword());
    const { blob } = await s.readDecodedBlob();
    const snapshot = s.entriesState();
    const { crypto } = s.platform;
    const storage = s.storage();
    await crypto.rotateVek();
    // From here the native key no longer opens the file on disk: any failure puts the file back and locks.
    let written = false;
    let code: string;
    try {
      const sealed = await s.engine().sealAll(snapshot);
      code = makeRecoveryCode();
      const normalized = normalizeRecoveryCode(code);
      let next: VaultBlob = { ...blob, entriesIv: sealed.entriesIv, entriesCiphertext: sealed.entriesCiphertext };
      next = setPasswordSlot(next, await buildPasswordSlot(crypto, password));
      next = setRecoverySlot(next, await buildRecoverySlot(crypto, normalized));
      next = withoutSecurityKeys(next);
      await storage.writeVaultBlob(encodeVaultBlob(next));
      written = true;
      await verifyAndReplaceBackup(storage, async (back) => {
        await passwordOpens(s, back, password, ROTATED_NOT_VERIFIED);
        await recoveryCodeOpens(s, back, normalized);
        await crypto.decryptWithVek(encodeBase64(back.blob.entriesIv), encodeBase64(back.blob.entriesCiphertext));
      });
    } catch (e) {
      console.error('[vault] rotation failed; restoring', e);
      if (written) await restoreQuietly(storage);
      await s.lockAfterFailure();
      throw new Error(sessionTexts.rotationFailed());
    }
    await s.refreshSlotMetadata().catch(() => {});
    await s.loadAndAdopt(true).catch((e: unknown) => console.warn('[vault] reload after rotation failed:', e));
    return code;
  });
}
