// Every rewrite of a vault's slots is read back and checked before it counts. Once it holds, the same bytes are
// written a second time: native storage copies the live file to the backup copy before each write, so the backup
// copy becomes the verified file too, and an old password or recovery code no longer opens the vault through it.
import { readLiveVault, type DecodedVault } from './vault-read';
import type { VaultBoundStorage } from './registry';

export async function verifyAndReplaceBackup(
  storage: Pick<VaultBoundStorage, 'readVaultBlob' | 'writeVaultBlob'>,
  check: (written: DecodedVault) => Promise<void>,
): Promise<void> {
  const written = await readLiveVault(storage);
  await check(written);
  await storage.writeVaultBlob(written.bytes);
}

/** Puts the backup copy back over the live file; a failure leaves things as they are. */
export async function restoreQuietly(storage: Pick<VaultBoundStorage, 'restoreVaultFromBackup'>): Promise<void> {
  try {
    await storage.restoreVaultFromBackup();
  } catch (e) {
    console.error('[vault] backup copy could not be restored:', e);
  }
}
