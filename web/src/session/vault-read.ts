// Reading the active vault's file, with the one repair the session makes on its own: a live file that is missing or
// structurally damaged is replaced by its backup copy (native storage keeps the damaged bytes as <id>.vlt.damaged
// first). A file that cannot be read for another reason, or that a newer version wrote, is reported as it is:
// putting an older copy in its place would lose whatever that file holds.
import { decodeVaultBlob, type VaultBlob } from '../core/vault';
import type { VaultBoundStorage } from './registry';

export interface DecodedVault {
  bytes: Uint8Array;
  blob: VaultBlob;
}

const FORMAT_VERSION = 2;
const MAGIC = [0x56, 0x4c, 0x54, 0x31];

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

function isNewerVersion(bytes: Uint8Array): boolean {
  return bytes.length >= 6 && MAGIC.every((b, i) => bytes[i] === b) && bytes[4]! > FORMAT_VERSION;
}

/** The live file as it is, without any repair. */
export async function readLiveVault(storage: Pick<VaultBoundStorage, 'readVaultBlob'>): Promise<DecodedVault> {
  let bytes: Uint8Array;
  try {
    bytes = await storage.readVaultBlob();
  } catch (e) {
    throw new VaultReadError(e, isNotFound(e) ? 'missing' : 'unreadable');
  }
  try {
    return { bytes, blob: decodeVaultBlob(bytes) };
  } catch (e) {
    throw new VaultReadError(e, isNewerVersion(bytes) ? 'newer-version' : 'damaged');
  }
}

/** The live file; when it is missing or damaged and a backup copy exists, the backup copy made live and read. */
export async function readDecodedVault(
  storage: Pick<VaultBoundStorage, 'readVaultBlob' | 'restoreVaultFromBackup'>,
): Promise<DecodedVault> {
  try {
    return await readLiveVault(storage);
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
    return await readLiveVault(storage);
  }
}
