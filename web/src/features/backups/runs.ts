// Scheduled runs (one per `backup://tick`) over every vault of the device, and the manual run of the settings.
import { describeError } from '../../components/describeError';
import { invoke, listen } from '../../platform/transport';
import type { BackupSender, Platform } from '../../platform/types';
import { parseVaultRegistry, VAULT_REGISTRY_KEY } from '../../session/registry';
import { backupClientConfig, createBackupClient, PLACEHOLDER_SECRETS } from './clients';
import { readSealedSecrets } from './secrets';
import {
  backupPrefixFor,
  backupTargetsKey,
  isOsWrapped,
  mergeBackupResults,
  migrateLegacyBackupTargets,
  objectVaultIdFor,
  parseTargets,
  type BackupFrequency,
  type BackupResult,
  type BackupSecrets,
  type BackupTarget,
  type SealedCreds,
} from './targets';
import { sha256Hex, uploadBackup, type UploadResult } from './upload';

export const DAY_MS = 86_400_000;
const BACKOFF_BASE_MS = 900_000;

export function backupIntervalMs(frequency: BackupFrequency | string): number {
  switch (frequency) {
    case 'daily':
      return DAY_MS;
    case 'weekly':
      return 7 * DAY_MS;
    case 'monthly':
      return 30 * DAY_MS;
    default:
      return Number.POSITIVE_INFINITY;
  }
}

export function backupBackoffMs(failures: number, frequency: BackupFrequency | string): number {
  if (failures <= 0) return 0;
  return Math.min(BACKOFF_BASE_MS * 2 ** (failures - 1), backupIntervalMs(frequency));
}

export function isBackupDue(target: BackupTarget, now: number): boolean {
  if (target.frequency === 'off') return false;
  if (target.failedAt !== undefined) {
    const elapsed = now - target.failedAt;
    if (elapsed >= 0 && elapsed < backupBackoffMs(target.failures ?? 1, target.frequency)) return false;
  }
  return target.lastBackupAt === undefined || now - target.lastBackupAt >= backupIntervalMs(target.frequency);
}

export function dueBackupTargets(targets: readonly BackupTarget[], now: number, hash: string): BackupTarget[] {
  return targets.filter((t) => isBackupDue(t, now) && t.lastVaultHash !== hash);
}

export interface BackupVault {
  id: string;
  isDefault: boolean;
  file: Uint8Array;
  /** The file's SHA-256 once the run has it: a vault's worth of hashing is not done twice. */
  hash?: string;
}

export interface BackupRunReport {
  attempted: number;
  succeeded: Array<{ vaultId: string; id: string }>;
  failed: Array<{ vaultId: string; id: string; error: string }>;
  skipped: number;
}

export interface RunDependencies {
  listVaults(): Promise<BackupVault[]>;
  loadTargets(vaultId: string): Promise<BackupTarget[]>;
  saveTargets(vaultId: string, targets: BackupTarget[]): Promise<void>;
  hashVault(vault: BackupVault): Promise<string>;
  /** Undefined when the sealed secrets cannot be opened (locked, or sealed under another vault's key). */
  decryptSecrets(vaultId: string, target: BackupTarget, creds: SealedCreds): Promise<BackupSecrets | undefined>;
  upload(
    vaultId: string,
    target: BackupTarget,
    secrets: BackupSecrets | undefined,
    vault: BackupVault,
  ): Promise<unknown>;
}

export async function runScheduledBackups(deps: RunDependencies, now: number): Promise<BackupRunReport> {
  const report: BackupRunReport = { attempted: 0, succeeded: [], failed: [], skipped: 0 };
  for (const vault of await deps.listVaults()) {
    const targets = await deps.loadTargets(vault.id);
    if (!targets.some((t) => isBackupDue(t, now))) continue;
    const hash = await deps.hashVault(vault);
    const due = dueBackupTargets(targets, now, hash);
    if (due.length === 0) continue;
    const results = new Map<string, BackupResult>();
    for (const target of due) {
      let secrets: BackupSecrets | undefined;
      if (!isOsWrapped(target.creds)) {
        try {
          secrets = await deps.decryptSecrets(vault.id, target, target.creds);
        } catch (e) {
          // The secrets opened but do not read as secrets: a failure of the target, with the fault named.
          results.set(target.id, { hash, error: describeError(e) });
          continue;
        }
        if (secrets === undefined) {
          report.skipped += 1;
          continue;
        }
      }
      try {
        await deps.upload(vault.id, target, secrets, { ...vault, hash });
        results.set(target.id, { hash });
      } catch (e) {
        results.set(target.id, { hash, error: describeError(e) });
      }
    }
    if (results.size === 0) continue;
    const fresh = await deps.loadTargets(vault.id);
    await deps.saveTargets(vault.id, mergeBackupResults(fresh, results, now));
    for (const [id, result] of results) {
      report.attempted += 1;
      if (result.error === undefined) report.succeeded.push({ vaultId: vault.id, id });
      else report.failed.push({ vaultId: vault.id, id, error: result.error });
    }
  }
  return report;
}

export function backupRunSummary(report: BackupRunReport): string {
  const parts = [`${report.succeeded.length} uploaded`];
  if (report.failed.length > 0) parts.push(`${report.failed.length} failed`);
  if (report.skipped > 0) parts.push(`${report.skipped} skipped (locked)`);
  if (report.attempted === 0 && report.skipped === 0) parts.push('nothing due');
  const lines = report.failed.map((f) => `${f.vaultId.slice(0, 8)}/${f.id}: ${f.error}`);
  return [parts.join(', '), ...lines].join(' | ');
}

export async function reportBackupRun(report: BackupRunReport): Promise<void> {
  await invoke('backup_run_report', { summary: backupRunSummary(report), failed: report.failed.length > 0 }).catch(
    () => {},
  );
}

/** The transport for a target: keychain-held secrets stay native; opened sealed secrets travel inline. */
export function transportFor(
  platform: Platform,
  vaultId: string | undefined,
  target: BackupTarget,
  secrets: BackupSecrets | undefined,
): BackupSender {
  const ref = { id: target.id, provider: target.provider, region: target.region };
  if (secrets === undefined && vaultId !== undefined) return platform.backupCreds.transport(vaultId, ref);
  return platform.backupCreds.transportWithSecrets(
    ref,
    (secrets ?? PLACEHOLDER_SECRETS) as unknown as Record<string, unknown>,
  );
}

export function uploadTo(
  platform: Platform,
  vault: BackupVault,
  target: BackupTarget,
  secrets: BackupSecrets | undefined,
  now?: number,
): Promise<UploadResult> {
  const config = backupClientConfig(target, secrets ?? PLACEHOLDER_SECRETS);
  const store = createBackupClient(config, transportFor(platform, vault.id, target, secrets));
  return uploadBackup(store, vault.file, {
    hash: vault.hash,
    prefix: backupPrefixFor(target, vault.id, vault.isDefault),
    keep: target.keep,
    vaultId: objectVaultIdFor(target, vault.id),
    now,
  });
}

const newId = () => globalThis.crypto.randomUUID();

export async function listBackupVaults(platform: Platform): Promise<BackupVault[]> {
  const { vaults } = parseVaultRegistry(await platform.storage.getMeta(VAULT_REGISTRY_KEY));
  await migrateLegacyBackupTargets(
    platform.storage,
    vaults.map((v) => v.id),
    newId,
  );
  const out: BackupVault[] = [];
  for (const [index, vault] of vaults.entries()) {
    try {
      out.push({ id: vault.id, isDefault: index === 0, file: await platform.storage.readVaultBlob(vault.id) });
    } catch {
      // A vault whose file cannot be read is left out of the run.
    }
  }
  return out;
}

export async function loadTargets(platform: Platform, vaultId: string): Promise<BackupTarget[]> {
  return parseTargets(await platform.storage.getMeta(backupTargetsKey(vaultId)));
}

/** Opens sealed secrets: undefined when the vault key cannot open them, a named fault when they do not read. */
export async function openSealedSecrets(
  platform: Platform,
  target: BackupTarget,
  creds: SealedCreds,
): Promise<BackupSecrets | undefined> {
  let text: string;
  try {
    text = await platform.crypto.decryptWithVek(creds.iv, creds.ciphertext);
  } catch {
    return undefined;
  }
  return readSealedSecrets(target.provider, text);
}

export function platformRunDependencies(platform: Platform): RunDependencies {
  return {
    listVaults: () => listBackupVaults(platform),
    loadTargets: (vaultId) => loadTargets(platform, vaultId),
    saveTargets: (vaultId, targets) => platform.storage.setMeta(backupTargetsKey(vaultId), targets),
    hashVault: (vault) => sha256Hex(vault.file),
    decryptSecrets: (_vaultId, target, creds) => openSealedSecrets(platform, target, creds),
    upload: (_vaultId, target, secrets, vault) => uploadTo(platform, vault, target, secrets),
  };
}

let scheduledRunGoing = false;

export async function runDueBackups(platform: Platform, deps: RunDependencies = platformRunDependencies(platform)) {
  if (scheduledRunGoing) return;
  scheduledRunGoing = true;
  try {
    await reportBackupRun(await runScheduledBackups(deps, Date.now()));
  } catch (e) {
    await invoke('backup_run_report', { summary: `run failed: ${describeError(e)}`, failed: true }).catch(() => {});
    throw e;
  } finally {
    scheduledRunGoing = false;
  }
}

/** Installed once by the main page's root; returns the unsubscribe action. */
export function watchBackupTicks(platform: Platform): () => void {
  return listen('backup://tick', () => {
    runDueBackups(platform).catch((e: unknown) => console.warn('[corvane] backup tick failed:', e));
  });
}
