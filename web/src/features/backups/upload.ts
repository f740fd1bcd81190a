// One copy of a vault file into a target's folder, then the copies beyond the number to keep and the partial
// uploads left behind are removed.
import type { BackupStore } from './clients';
import { backupObjectKey, backupStamp, keysToPrune, stalePartialKeys } from './naming';
import { DEFAULT_FOLDER, DEFAULT_KEEP } from './targets';

export interface UploadOptions {
  /** The bytes' SHA-256 (hex) when the caller already has it. */
  hash?: string | undefined;
  prefix?: string | undefined;
  keep?: number | undefined;
  now?: number | undefined;
  vaultId?: string | undefined;
}

export interface UploadResult {
  key: string;
  hash: string;
  uploaded: number;
  prunedKeys: string[];
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', bytes as BufferSource));
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex;
}

export async function uploadBackup(
  store: BackupStore,
  bytes: Uint8Array,
  options: UploadOptions = {},
): Promise<UploadResult> {
  const folder = options.prefix ?? DEFAULT_FOLDER;
  const keep = options.keep ?? DEFAULT_KEEP;
  const now = options.now ?? Date.now();
  const hash = options.hash ?? (await sha256Hex(bytes));
  const key = backupObjectKey(folder, backupStamp(now), hash, options.vaultId);
  await store.put(key, bytes, 'application/octet-stream');
  const result = { key, hash, uploaded: bytes.length, prunedKeys: [] as string[] };
  if (keep <= 0) return result;
  let pruned: string[];
  let partials: string[];
  try {
    const listing = await store.list(`${folder}/`);
    pruned = keysToPrune(listing, keep, options.vaultId, folder);
    partials = stalePartialKeys(listing, now, options.vaultId, folder);
  } catch {
    return result;
  }
  for (const stale of [...pruned, ...partials]) await store.remove(stale).catch(() => {});
  return { ...result, prunedKeys: pruned };
}
