// Backup targets: the per-vault records, how their secrets are held, their folders, and how run results and
// edits change them.
import { vaultScopedKey } from '../../session/registry';

export type BackupProvider = 's3' | 'webdav' | 'dropbox';
export type BackupFrequency = 'off' | 'daily' | 'weekly' | 'monthly';

/** Secrets in the keychain, bound to the target's origin. */
export interface OsWrappedCreds {
  wrap: 'os';
}
/** Secrets sealed with the vault key. */
export interface SealedCreds {
  iv: string;
  ciphertext: string;
}
export type BackupCreds = OsWrappedCreds | SealedCreds;

export interface BackupTarget {
  id: string;
  providerId: string;
  provider: BackupProvider;
  endpoint?: string;
  region?: string;
  bucket?: string;
  prefix?: string;
  serverUrl?: string;
  path?: string;
  frequency: BackupFrequency;
  keep?: number;
  creds: BackupCreds;
  lastBackupAt?: number;
  lastVaultHash?: string;
  lastError?: string;
  failedAt?: number;
  failures?: number;
  sharedFolder?: boolean;
}

export interface S3Secrets {
  accessKeyId: string;
  secretAccessKey: string;
}
export interface BasicSecrets {
  username: string;
  password: string;
}
export interface DropboxSecrets {
  refreshToken: string;
}
export type BackupSecrets = S3Secrets | BasicSecrets | DropboxSecrets;

/** What the settings form hands to `addTarget` and `updateTarget`. */
export interface BackupTargetInput {
  providerId: string;
  provider: BackupProvider;
  keep?: number;
  endpoint?: string;
  region?: string;
  bucket?: string;
  prefix?: string;
  serverUrl?: string;
  path?: string;
  secrets?: BackupSecrets;
}

export interface BackupResult {
  hash: string;
  error?: string;
}

export const BACKUP_TARGETS_KEY = 'backup.targets';
export const LEGACY_BACKUP_CONFIG_KEY = 'backup.config';
export const DEFAULT_KEEP = 30;
export const DEFAULT_FOLDER = 'corvane';

export const backupTargetsKey = (vaultId: string) => vaultScopedKey(BACKUP_TARGETS_KEY, vaultId);

export function isOsWrapped(creds: BackupCreds | undefined): creds is OsWrappedCreds {
  return (creds as { wrap?: unknown } | undefined)?.wrap === 'os';
}

const trimSlashes = (text: string) => text.replace(/^\/+/, '').replace(/\/+$/, '');

export function backupFolder(target: Pick<BackupTarget, 'provider' | 'path' | 'prefix'>): string {
  const raw = target.provider === 'webdav' ? target.path : target.prefix;
  return trimSlashes((raw ?? '').trim()) || DEFAULT_FOLDER;
}

export function backupPrefixFor(target: BackupTarget, vaultId: string, isDefault: boolean): string {
  const folder = backupFolder(target);
  if (target.sharedFolder !== true || isDefault) return folder;
  return `${folder}-${vaultId}`;
}

export function objectVaultIdFor(target: BackupTarget, vaultId: string): string | undefined {
  return target.sharedFolder === true ? undefined : vaultId;
}

export function clearBackupFailure(target: BackupTarget): BackupTarget {
  if (target.failedAt === undefined && target.failures === undefined) return target;
  const { failedAt: _f, failures: _n, ...rest } = target;
  return rest;
}

export function mergeBackupResults(
  targets: readonly BackupTarget[],
  results: ReadonlyMap<string, BackupResult> | Readonly<Record<string, BackupResult>>,
  now: number,
): BackupTarget[] {
  const resultOf = (id: string) =>
    results instanceof Map ? results.get(id) : (results as Record<string, BackupResult>)[id];
  return targets.map((target) => {
    const result = resultOf(target.id);
    if (!result) return target;
    if (result.error === undefined) {
      const { lastError: _e, failedAt: _f, failures: _n, ...rest } = target;
      return { ...rest, lastBackupAt: now, lastVaultHash: result.hash };
    }
    return { ...target, lastError: result.error, failedAt: now, failures: (target.failures ?? 0) + 1 };
  });
}

/** The stored list; anything but an array of objects reads as empty. */
export function parseTargets(value: unknown): BackupTarget[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (t): t is BackupTarget => typeof t === 'object' && t !== null && typeof (t as BackupTarget).id === 'string',
  );
}

export interface MetaStore {
  getMeta(key: string): Promise<unknown>;
  setMeta(key: string, value: unknown): Promise<void>;
  removeMeta(key: string): Promise<void>;
}

/** Moves the older device-wide configuration into every vault's own key, shared-folder style. */
export async function migrateLegacyBackupTargets(
  store: MetaStore,
  vaultIds: readonly string[],
  newId: () => string,
): Promise<void> {
  if (vaultIds.length === 0) return;
  const listed = await store.getMeta(BACKUP_TARGETS_KEY);
  let list: BackupTarget[];
  if (listed !== undefined) {
    list = parseTargets(listed);
  } else {
    const single = await store.getMeta(LEGACY_BACKUP_CONFIG_KEY);
    if (single === undefined) return;
    list = typeof single === 'object' && single !== null ? [{ ...(single as BackupTarget), id: newId() }] : [];
  }
  const shared = list.map((t) => ({ ...t, sharedFolder: true }));
  for (const vaultId of vaultIds) {
    if ((await store.getMeta(backupTargetsKey(vaultId))) === undefined)
      await store.setMeta(backupTargetsKey(vaultId), shared);
  }
  await store.removeMeta(BACKUP_TARGETS_KEY);
  await store.removeMeta(LEGACY_BACKUP_CONFIG_KEY);
}

const HTTP_URL = /^https?:\/\//i;

/** Scheme, "//", host and a non-default port, as the URL parser gives them. */
function originOf(url: URL): string {
  return `${url.protocol}//${url.host}`;
}

export interface S3Location {
  endpoint: string;
  bucket: string;
  prefix?: string;
}

export function normalizeS3Location(endpoint: string, bucket: string, prefix: string): S3Location {
  const typedEndpoint = endpoint.trim();
  const typedBucket = bucket.trim();
  const typedPrefix = trimSlashes(prefix.trim());
  const withPrefix = (loc: S3Location): S3Location =>
    loc.prefix ? loc : { endpoint: loc.endpoint, bucket: loc.bucket };
  const source = HTTP_URL.test(typedBucket) ? typedBucket : typedEndpoint;
  let url: URL;
  try {
    url = new URL(source);
  } catch {
    return withPrefix({ endpoint: typedEndpoint, bucket: typedBucket, prefix: typedPrefix });
  }
  const origin = originOf(url);
  // Segments are kept as typed: the path is read back percent-decoded so the clients can encode it once.
  const segments = url.pathname
    .split('/')
    .filter((s) => s !== '')
    .map((s) => safeDecode(s));
  if (segments.length === 0) return withPrefix({ endpoint: origin, bucket: typedBucket, prefix: typedPrefix });
  const rest = segments.slice(1).join('/');
  const joined = rest && typedPrefix ? `${rest}/${typedPrefix}` : rest || typedPrefix;
  return withPrefix({ endpoint: origin, bucket: segments[0]!, prefix: joined });
}

function safeDecode(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** The origin of an S3 target's endpoint or of any other target's server address; undefined when there is none. */
export function targetOrigin(
  input: Pick<BackupTargetInput, 'provider' | 'endpoint' | 'serverUrl'>,
): string | undefined {
  const text = (input.provider === 's3' ? input.endpoint : input.serverUrl)?.trim() ?? '';
  if (text === '') return undefined;
  try {
    const url = new URL(text);
    return url.host === '' ? undefined : originOf(url);
  } catch {
    return undefined;
  }
}

const LOOPBACK_HOST = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

/**
 * False for a plain `http:` address anywhere but this computer: secrets and vault copies would cross the network
 * readable by anyone on the way.
 */
export function isAcceptedTransportAddress(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return true;
  }
  if (url.protocol !== 'http:') return true;
  return LOOPBACK_HOST.test(url.hostname);
}

/** The fields whose change moves where copies go: the next run must upload again. */
const LOCATION_FIELDS = ['provider', 'endpoint', 'bucket', 'prefix', 'serverUrl', 'path'] as const;

export function locationChanged(target: BackupTarget, input: BackupTargetInput): boolean {
  const norm = (v: string | undefined) => (v ?? '').trim();
  return (
    LOCATION_FIELDS.some((field) => norm(target[field]) !== norm(input[field])) ||
    target.providerId !== input.providerId
  );
}

/** Whether the edit points the target at another server: its secrets, kept or sealed, must not follow it. */
export function originChanged(target: BackupTarget, input: BackupTargetInput): boolean {
  return targetOrigin(target) !== targetOrigin(input);
}

/** The edited record: failure state cleared, the new place, and the upload state dropped when the place moved. */
export function editedTarget(target: BackupTarget, input: BackupTargetInput, creds: BackupCreds): BackupTarget {
  const base = clearBackupFailure(target);
  const moved = locationChanged(target, input);
  const { lastBackupAt: _a, lastVaultHash: _h, ...withoutUpload } = base;
  const kept = moved ? withoutUpload : base;
  const next: BackupTarget = {
    ...stripLocation(kept),
    ...locationOf(input),
    keep: input.keep ?? target.keep ?? DEFAULT_KEEP,
    creds,
  };
  if (next.sharedFolder && backupFolder(next) !== backupFolder(target)) delete next.sharedFolder;
  return next;
}

function stripLocation(target: BackupTarget): BackupTarget {
  const { endpoint: _e, region: _r, bucket: _b, prefix: _p, serverUrl: _s, path: _t, ...rest } = target;
  return rest as BackupTarget;
}

/** The location fields of an input, absent ones left out. */
export function locationOf(input: BackupTargetInput): Partial<BackupTarget> {
  const out: Partial<BackupTarget> = { providerId: input.providerId, provider: input.provider };
  for (const key of ['endpoint', 'region', 'bucket', 'prefix', 'serverUrl', 'path'] as const) {
    const value = input[key];
    if (value !== undefined && value !== '') out[key] = value;
    else if (key === 'region' && value === '') out[key] = '';
  }
  return out;
}
