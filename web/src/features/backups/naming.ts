/** An object a storage client listed. */
export interface StoredObject {
  key: string;
  size: number;
  lastModified: string;
}
// Backup object names: they sort by time, carry the first bytes of the file's hash and, for a vault's own folder,
// the vault's tag; the selections of what an upload prunes.

/** The upload time in UTC as YYYYMMDDTHHMMSSZ. */
export function backupStamp(now: number): string {
  return new Date(now)
    .toISOString()
    .replace(/[-:]/g, '')
    .replace(/\.\d{3}/, '');
}

export function shortVaultId(vaultId: string): string {
  return vaultId.replace(/-/g, '').slice(0, 8);
}

export function backupObjectKey(folder: string, stamp: string, hash: string, vaultId?: string): string {
  const tag = vaultId === undefined ? '' : `-v${shortVaultId(vaultId)}`;
  return `${folder}/corvane-${stamp}-${hash.slice(0, 8)}${tag}.corvane`;
}

export function partialKeyFor(key: string): string {
  const cut = key.lastIndexOf('/') + 1;
  return `${key.slice(0, cut)}.${key.slice(cut)}.partial`;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * The exact shape of this program's copies directly in `folder`, of one family: tagged with this vault, or
 * (without a vault id) untagged. Anything else in a shared bucket or folder never matches.
 */
function familyPattern(folder: string, vaultId: string | undefined, partial: boolean): RegExp {
  const tag = vaultId === undefined ? '' : `-v${escapeRegExp(shortVaultId(vaultId))}`;
  const name = `corvane-\\d{8}T\\d{6}Z-[0-9a-fA-F]{8}${tag}\\.corvane`;
  const file = partial ? `\\.${name}\\.partial` : name;
  return new RegExp(`^${escapeRegExp(folder)}/${file}$`);
}

export function keysToPrune(
  listing: readonly StoredObject[],
  keep: number,
  vaultId: string | undefined,
  folder: string,
): string[] {
  if (keep <= 0) return [];
  const own = familyPattern(folder, vaultId, false);
  return listing
    .map((item) => item.key)
    .filter((key) => own.test(key))
    .sort((a, b) => (a < b ? 1 : a > b ? -1 : 0))
    .slice(keep);
}

const HOUR_MS = 3_600_000;

export function stalePartialKeys(
  listing: readonly StoredObject[],
  now: number,
  vaultId: string | undefined,
  folder: string,
): string[] {
  const own = familyPattern(folder, vaultId, true);
  return listing
    .filter((item) => {
      if (!own.test(item.key)) return false;
      const at = Date.parse(item.lastModified);
      return !Number.isNaN(at) && now - at > HOUR_MS;
    })
    .map((item) => item.key);
}
