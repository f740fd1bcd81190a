import { describe, expect, it } from 'vitest';
import {
  backupBackoffMs,
  backupRunSummary,
  DAY_MS,
  dueBackupTargets,
  isBackupDue,
  runScheduledBackups,
  type BackupVault,
  type RunDependencies,
} from './runs';
import type { BackupSecrets, BackupTarget } from './targets';

const NOW = Date.UTC(2025, 5, 1, 12);
const MIN = 60_000;
const HOUR = 60 * MIN;

const target = (over: Partial<BackupTarget> = {}): BackupTarget => ({
  id: 't1',
  providerId: 's3',
  provider: 's3',
  endpoint: 'https://s3.example',
  bucket: 'b',
  frequency: 'daily',
  creds: { wrap: 'os' },
  ...over,
});

describe('due test and backoff', () => {
  it.each([
    ['daily, backed up 23 h ago', target({ lastBackupAt: NOW - 23 * HOUR }), false],
    ['daily, backed up 24 h ago', target({ lastBackupAt: NOW - 24 * HOUR }), true],
    ['daily, never backed up', target(), true],
    ['off, never backed up', target({ frequency: 'off' }), false],
    [
      'daily, 3 failures, the last 59 min ago',
      target({ lastBackupAt: NOW - 3 * DAY_MS, failures: 3, failedAt: NOW - 59 * MIN }),
      false,
    ],
    [
      'daily, 3 failures, the last 60 min ago',
      target({ lastBackupAt: NOW - 3 * DAY_MS, failures: 3, failedAt: NOW - 60 * MIN }),
      true,
    ],
    ['a failure without a count backs off 15 min', target({ failedAt: NOW - 14 * MIN }), false],
    ['a failure in the future (clock moved back)', target({ failures: 5, failedAt: NOW + HOUR }), true],
    [
      'weekly, 12 failures, the last 6 days ago',
      target({ frequency: 'weekly', failures: 12, failedAt: NOW - 6 * DAY_MS }),
      false,
    ],
    [
      'weekly, 12 failures, the last 7 days ago',
      target({ frequency: 'weekly', failures: 12, failedAt: NOW - 7 * DAY_MS }),
      true,
    ],
    ['monthly, backed up 29 days ago', target({ frequency: 'monthly', lastBackupAt: NOW - 29 * DAY_MS }), false],
  ])('%s: due %s', (_, t, due) => {
    expect(isBackupDue(t, NOW)).toBe(due);
  });

  it.each([
    [0, 'daily', 0],
    [1, 'daily', 15 * MIN],
    [2, 'daily', 30 * MIN],
    [3, 'daily', 60 * MIN],
    [7, 'daily', 16 * HOUR],
    [8, 'daily', DAY_MS],
    [12, 'weekly', 7 * DAY_MS],
    [40, 'monthly', 30 * DAY_MS],
    [3, 'off', 60 * MIN],
  ])('%i failures, %s: backoff %i ms', (failures, frequency, ms) => {
    expect(backupBackoffMs(failures, frequency)).toBe(ms);
  });

  it('an unchanged file is not due again', () => {
    const list = [target({ id: 'a', lastVaultHash: 'h1' }), target({ id: 'b', lastVaultHash: 'h0' })];
    expect(dueBackupTargets(list, NOW, 'h1').map((t) => t.id)).toEqual(['b']);
  });
});

describe('summaries', () => {
  it.each([
    ['nothing at all', { attempted: 0, succeeded: [], failed: [], skipped: 0 }, '0 uploaded, nothing due'],
    [
      'one up, one locked',
      { attempted: 1, succeeded: [{ vaultId: 'v', id: 'a' }], failed: [], skipped: 1 },
      '1 uploaded, 1 skipped (locked)',
    ],
    [
      'one up, one failed',
      {
        attempted: 2,
        succeeded: [{ vaultId: 'v1', id: 'a' }],
        failed: [{ vaultId: '0123456789ab', id: 't9', error: 'S3 PUT failed (403)' }],
        skipped: 0,
      },
      '1 uploaded, 1 failed | 01234567/t9: S3 PUT failed (403)',
    ],
    ['only skipped', { attempted: 0, succeeded: [], failed: [], skipped: 2 }, '0 uploaded, 2 skipped (locked)'],
  ])('%s', (_, report, summary) => {
    expect(backupRunSummary(report)).toBe(summary);
  });
});

/** Dependencies over in-memory target lists; uploads fail for the ids in `failing` with the given text. */
function world(
  lists: Record<string, BackupTarget[]>,
  opts: { failing?: Record<string, string>; locked?: boolean } = {},
) {
  const stored = new Map(Object.entries(lists));
  const uploads: string[] = [];
  const hashed: string[] = [];
  const vaults: BackupVault[] = Object.keys(lists).map((id, i) => ({
    id,
    isDefault: i === 0,
    file: new TextEncoder().encode(id),
  }));
  const deps: RunDependencies = {
    listVaults: async () => vaults,
    loadTargets: async (id) => stored.get(id) ?? [],
    saveTargets: async (id, list) => {
      stored.set(id, list);
    },
    hashVault: async (vault) => {
      hashed.push(vault.id);
      return `hash-${vault.id}`;
    },
    decryptSecrets: async (): Promise<BackupSecrets | undefined> =>
      opts.locked ? undefined : { accessKeyId: 'k', secretAccessKey: 's' },
    upload: async (vaultId, t) => {
      uploads.push(`${vaultId}/${t.id}`);
      const error = opts.failing?.[t.id];
      if (error !== undefined) throw error;
    },
  };
  return { deps, stored, uploads, hashed };
}

describe('runScheduledBackups', () => {
  it('two vaults, one upload refused with the S3 text: one up, one failed, both recorded', async () => {
    const w = world(
      { 'aaaaaaaa-1111': [target({ id: 'x' })], 'bbbbbbbb-2222': [target({ id: 'y' })] },
      { failing: { y: 'S3 PUT failed (403)' } },
    );
    const report = await runScheduledBackups(w.deps, NOW);
    expect(backupRunSummary(report)).toBe('1 uploaded, 1 failed | bbbbbbbb/y: S3 PUT failed (403)');
    expect(w.stored.get('aaaaaaaa-1111')![0]).toMatchObject({ lastBackupAt: NOW, lastVaultHash: 'hash-aaaaaaaa-1111' });
    expect(w.stored.get('bbbbbbbb-2222')![0]).toMatchObject({
      lastError: 'S3 PUT failed (403)',
      failedAt: NOW,
      failures: 1,
    });
  });

  it('hashes a vault once per run and hands that hash to every upload', async () => {
    const w = world({ v: [target({ id: 'x' }), target({ id: 'y' })] });
    const handed: Array<string | undefined> = [];
    w.deps.upload = async (_vaultId, _t, _secrets, vault) => {
      handed.push(vault.hash);
    };
    await runScheduledBackups(w.deps, NOW);
    expect(w.hashed).toEqual(['v']);
    expect(handed).toEqual(['hash-v', 'hash-v']);
  });

  it('a native refusal is recorded as a failure with its text', async () => {
    const w = world({ v: [target({ id: 'x' })] }, { failing: { x: 'request failed: connection refused' } });
    const report = await runScheduledBackups(w.deps, NOW);
    expect(report.succeeded).toEqual([]);
    expect(report.failed[0]!.error).toBe('request failed: connection refused');
  });

  it('locked: sealed targets are skipped, keychain-held ones of the same vault upload', async () => {
    const sealed = target({ id: 'sealed', creds: { iv: 'i', ciphertext: 'c' } });
    const w = world({ v: [sealed, target({ id: 'os' })] }, { locked: true });
    const report = await runScheduledBackups(w.deps, NOW);
    expect(w.uploads).toEqual(['v/os']);
    expect(backupRunSummary(report)).toBe('1 uploaded, 1 skipped (locked)');
    expect(w.stored.get('v')!.find((t) => t.id === 'sealed')).toEqual(sealed);
  });

  it('nothing due reads no more than the lists: no hash, no upload', async () => {
    const w = world({ v: [target({ lastBackupAt: NOW - 23 * HOUR }), target({ id: 'off', frequency: 'off' })] });
    const report = await runScheduledBackups(w.deps, NOW);
    expect(w.hashed).toEqual([]);
    expect(backupRunSummary(report)).toBe('0 uploaded, nothing due');
  });

  it('a due target already holding this file uploads nothing', async () => {
    const w = world({ v: [target({ lastBackupAt: NOW - 24 * HOUR, lastVaultHash: 'hash-v' })] });
    const report = await runScheduledBackups(w.deps, NOW);
    expect(w.uploads).toEqual([]);
    expect(backupRunSummary(report)).toBe('0 uploaded, nothing due');
  });

  it('results merge into the list as stored after the uploads', async () => {
    const w = world({ v: [target({ id: 'x' })] });
    const upload = w.deps.upload;
    w.deps.upload = async (...args) => {
      w.stored.set('v', [...w.stored.get('v')!, target({ id: 'added-meanwhile', frequency: 'off' })]);
      return upload(...args);
    };
    await runScheduledBackups(w.deps, NOW);
    expect(w.stored.get('v')!.map((t) => t.id)).toEqual(['x', 'added-meanwhile']);
  });
});
