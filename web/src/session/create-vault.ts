// A new vault: a fresh key in the native slot, a file with a password slot and a recovery slot, read back and
// verified, and only then its registry record. The record comes last so that a crash at any point leaves either
// no vault (at most a file no record names) or a whole one, never a record without a file. Any failure leaves no
// trace of it: the key is locked away again, a written file is deleted and a written record is removed.
import { encodeBase64 } from '../core/encoding/base64';
import {
  buildPasswordSlot,
  buildRecoverySlot,
  emptyEntriesPayload,
  getPasswordSlot,
  getRecoverySlots,
  makeRecoveryCode,
  normalizeRecoveryCode,
  sealNewVault,
} from '../core/vault';
import { sessionTexts } from './messages';
import { bindVaultStorage } from './registry';
import { slotAccepts } from './slot-args';
import { readLiveVault } from './vault-read';
import type { SessionInternals } from './session-internals';

const NOT_VERIFIED = 'new vault failed post-write verify';

/** Returns the recovery code, which the setup screen shows once. */
export async function createVault(s: SessionInternals, password: string, label = ''): Promise<string> {
  const { platform, registry } = s;
  const { crypto, shell } = platform;
  s.setState({ error: null });
  const wasEmpty = registry.getSnapshot().vaults.length === 0;
  const previousActive = await shell.getActiveVault();
  const id = registry.newId();
  const storage = bindVaultStorage(platform.storage, id);
  let keyMade = false;
  let fileWritten = false;
  let recorded = false;
  try {
    if (wasEmpty) await shell.resetSyncState();
    await crypto.generateVek();
    keyMade = true;
    const passwordSlot = await buildPasswordSlot(crypto, password);
    const code = makeRecoveryCode();
    const normalized = normalizeRecoveryCode(code);
    const recoverySlot = await buildRecoverySlot(crypto, normalized);
    const file = await sealNewVault(crypto, [passwordSlot, recoverySlot], emptyEntriesPayload());
    await storage.writeVaultBlob(file, id);
    fileWritten = true;

    const { blob } = await readLiveVault(storage);
    const pw = getPasswordSlot(blob);
    const [recovery, ...others] = getRecoverySlots(blob);
    if (!pw || !recovery || others.length || blob.slots[0] !== pw || blob.slots[1] !== recovery) {
      throw new Error(NOT_VERIFIED);
    }
    if (!(await slotAccepts(crypto, pw, password)) || !(await slotAccepts(crypto, recovery, normalized))) {
      throw new Error(NOT_VERIFIED);
    }
    await crypto.decryptWithVek(encodeBase64(blob.entriesIv), encodeBase64(blob.entriesCiphertext));

    await registry.createRecord(label, id);
    recorded = true;
    // The check that the new selection starts would race this creation; the end of it reads the slots instead.
    s.supersedeCheck();
    await shell.setActiveVault(id);
    s.adoptNewVault();
    s.supersedeCheck();
    await s.refreshSlotMetadata();
    return code;
  } catch (e) {
    console.error('[vault] vault creation failed:', e);
    if (keyMade) await s.lockAfterFailure();
    if (fileWritten) {
      await storage.deleteVaultBlob(id).catch((d: unknown) => console.error('[vault] new vault file left behind:', d));
    }
    if (recorded) {
      await registry.dropRecord(id).catch((d: unknown) => console.error('[vault] new vault record left behind:', d));
    }
    await shell.setActiveVault(previousActive).catch(() => {});
    throw e instanceof Error && e.message === NOT_VERIFIED ? new Error(sessionTexts.vaultNotCreated()) : e;
  }
}
