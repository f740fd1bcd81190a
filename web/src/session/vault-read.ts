// Reading the active vault's file, with the one repair the session makes on its own: a live file that is missing or
// structurally damaged is replaced by its backup copy (native storage keeps the damaged bytes as <id>.vlt.damaged
// first). A file that cannot be read for another reason, or that a newer version wrote, is reported as it is:
// putting an older copy in its place would lose whatever that file holds.
import { decodeVaultBlob, isNewerVaultVersion, type VaultBlob } from '../core/vault';
import type { VaultBoundStorage } from './registry';

export interface DecodedVault {
  bytes: Uint8Array;
  blob: VaultBlob;
  /**
   * Bytes of entries left out by a read of the file's head: `blob` then has no ciphertext, and the entries are
   * opened where the file lies.
   */
  omitted?: number;
}

/** Why the live file did not give a vault: only `missing` and `damaged` are repaired from the backup copy. */
export type VaultReadProblem = 'missing' | 'damaged' | 'unreadable' | 'newer-version';

export class VaultReadError extends Error {
  readonly problem: VaultReadProblem;
  constructor(cause: unknown, problem: VaultReadProblem) {
    super(cause instanceof Error ? cause.message : String(cause), { cause });
    this.name = 'VaultReadError';
    this.problem = problem;
  }
}

// Native storage ends its texts with the system's error number; ENOENT is 2 on every platform the program runs on.
function isNotFound(e: unknown): boolean {
  return e instanceof Error && /\(os error 2\)$/.test(e.message);
}

type Reader = Pick<VaultBoundStorage, 'readVaultBlob' | 'readVaultHead'>;

/** The live file as it is, without any repair; with `head`, only what comes before the entries where it can. */
export async function readLiveVault(storage: Reader, head = false): Promise<DecodedVault> {
  let bytes: Uint8Array;
  let omitted = 0;
  try {
    if (head && storage.readVaultHead) ({ head: bytes, rest: omitted } = await storage.readVaultHead());
    else bytes = await storage.readVaultBlob();
  } catch (e) {
    throw new VaultReadError(e, isNotFound(e) ? 'missing' : 'unreadable');
  }
  try {
    const blob = decodeVaultBlob(bytes);
    return omitted > 0 ? { bytes, blob, omitted } : { bytes, blob };
  } catch (e) {
    throw new VaultReadError(e, isNewerVaultVersion(bytes) ? 'newer-version' : 'damaged');
  }
}

/** The live file; when it is missing or damaged and a backup copy exists, the backup copy made live and read. */
export async function readDecodedVault(
  storage: Reader & Pick<VaultBoundStorage, 'restoreVaultFromBackup'>,
  head = false,
): Promise<DecodedVault> {
  try {
    return await readLiveVault(storage, head);
  } catch (first) {
    const problem = (first as VaultReadError).problem;
    if (problem !== 'missing' && problem !== 'damaged') throw first;
    let restored = false;
    try {
      restored = await storage.restoreVaultFromBackup();
    } catch (e) {
      console.warn('[vault] backup copy could not be restored:', e);
    }
    if (!restored) throw first;
    console.warn('[vault] live vault file failed to decode; restored from backup snapshot');
    return await readLiveVault(storage, head);
  }
}
