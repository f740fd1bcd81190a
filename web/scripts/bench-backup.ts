// Figures for a scheduled backup of a 10,000-entry vault to a local S3 server (s3rver, which checks signatures):
// the whole run through the page's own backup code and platform object over the real dispatcher, how often the
// vault file is read, and the memory of the runner and of the page process around it. The runner's request
// lines carry byte arrays as JSON numbers, so the two byte-carrying calls are slower here than in the web view;
// the breakdown shows their share.
//   npx vite-node scripts/bench-backup.ts        (CORVANE_CMD overrides the runner's path)
import { readFile } from 'node:fs/promises';
import { encodeBase64 } from '../src/core/encoding/base64';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../src/core/testing/corvane-cmd';
import type { EntryData } from '../src/core/vault/vault-engine';
import { platformRunDependencies, runScheduledBackups } from '../src/features/backups/runs';
import { backupTargetsKey, type BackupTarget } from '../src/features/backups/targets';
import { createDesktopPlatform } from '../src/platform/desktop';
import { bindActions } from '../src/session/actions';
import { VaultRegistryStore } from '../src/session/registry-store';
import { VaultSession } from '../src/session/vault-session';
import { S3_ACCESS_KEY, S3_SECRET_KEY, startS3Server } from '../e2e/backup-servers';

const ENTRIES = 10_000;
const RUNS = 4;
const PASSWORD = 'bench password';
const BUCKET = 'bench';

const random = (n: number) => encodeBase64(globalThis.crypto.getRandomValues(new Uint8Array(n)));
const login = (i: number): EntryData => ({
  type: 'login',
  name: `Site ${i}`,
  urls: [`https://site-${i}.example.com/login`],
  username: `user${i}@example.com`,
  password: random(15),
  notes: 'n'.repeat(800),
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const mib = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MiB`;

async function peakKib(pid: number, field: 'VmHWM' | 'VmRSS'): Promise<number> {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
}

if (!corvaneCmdAvailable()) {
  console.log(`backup of a ${ENTRIES}-entry vault: skipped, no corvane-cmd at ${corvaneCmdPath}`);
  process.exit(0);
}

const s3 = await startS3Server([BUCKET]);
const cmd = await CorvaneCmd.start();
const pid = (cmd as unknown as { child: { pid: number } }).child.pid;
const calls = new Map<string, { n: number; ms: number }>();
const host = globalThis as unknown as Window;
(globalThis as { window?: unknown }).window = globalThis;
host.__corvaneHost = async (name, argsJson) => {
  const started = performance.now();
  const line =
    name === 'link_set_index' || name === 'link_clear_index' ? '{"ok":null}' : await cmd.callJson(name, argsJson);
  const spent = calls.get(name) ?? { n: 0, ms: 0 };
  calls.set(name, { n: spent.n + 1, ms: spent.ms + performance.now() - started });
  return line;
};
const warn = console.warn;
console.warn = () => {};
try {
  const desktop = createDesktopPlatform({ userAgent: () => 'X11; Linux' });
  // The platform calls as the backup code awaits them (the runner's JSON-number byte transport included).
  let awaited = 0;
  const timed =
    <A extends unknown[], R>(f: (...args: A) => Promise<R>) =>
    async (...args: A): Promise<R> => {
      const started = performance.now();
      try {
        return await f(...args);
      } finally {
        awaited += performance.now() - started;
      }
    };
  const platform = {
    ...desktop,
    storage: {
      ...desktop.storage,
      getMeta: timed(desktop.storage.getMeta),
      setMeta: timed(desktop.storage.setMeta),
      readVaultBlob: timed(desktop.storage.readVaultBlob),
    },
    backupCreds: {
      ...desktop.backupCreds,
      transport: (vault: string, ref: Parameters<typeof desktop.backupCreds.transport>[1]) => {
        const sender = desktop.backupCreds.transport(vault, ref);
        return { send: timed(sender.send) };
      },
    },
  };
  const registry = new VaultRegistryStore(platform);
  const session = new VaultSession(platform, registry);
  const stop = session.start();
  await registry.refresh();
  const actions = bindActions(session);
  await actions.createVault(PASSWORD, 'Bench');
  await actions.importEntries(Array.from({ length: ENTRIES }, (_, i) => login(i)));
  const vaultId = registry.getSnapshot().activeId!;
  const file = await platform.storage.readVaultBlob(vaultId);

  const target: BackupTarget = {
    id: 'bench-target',
    providerId: 's3',
    provider: 's3',
    endpoint: s3.endpoint,
    region: 'us-east-1',
    bucket: BUCKET,
    prefix: 'corvane',
    frequency: 'daily',
    keep: 30,
    creds: { wrap: 'os' },
  };
  await platform.backupCreds.save(
    vaultId,
    target.id,
    { accessKeyId: S3_ACCESS_KEY, secretAccessKey: S3_SECRET_KEY },
    s3.endpoint,
  );
  stop();

  const times: number[] = [];
  const own: number[] = [];
  const inRunner: number[] = [];
  let reads = 0;
  let uploads = 0;
  let rssPeak = 0;
  const sampler = setInterval(() => (rssPeak = Math.max(rssPeak, process.memoryUsage().rss)), 5);
  const runnerBefore = await peakKib(pid, 'VmRSS');
  const pageBefore = process.memoryUsage().rss;
  for (let run = 0; run < RUNS; run++) {
    // A fresh record each time, so every run is due and uploads.
    await platform.storage.setMeta(backupTargetsKey(vaultId), [target]);
    calls.clear();
    awaited = 0;
    const started = performance.now();
    const report = await runScheduledBackups(platformRunDependencies(platform), Date.now() + run * 1000);
    const total = performance.now() - started;
    times.push(total);
    own.push(total - awaited);
    inRunner.push([...calls.values()].reduce((n, c) => n + c.ms, 0));
    if (report.succeeded.length !== 1) throw new Error(`backup failed: ${JSON.stringify(report.failed)}`);
    reads = calls.get('storage_read_vault')?.n ?? 0;
    uploads = calls.get('backup_send')?.n ?? 0;
  }
  clearInterval(sampler);
  const last = [...calls.entries()].map(([name, c]) => `${name} ${c.n}× ${c.ms.toFixed(0)} ms`).join(', ');
  console.log(
    `backup of a ${ENTRIES}-entry vault (file ${mib(file.length)}) to s3rver: ${median(times).toFixed(0)} ms median of ${RUNS} ` +
      `(budget 1 s), vault file read ${reads}× per run, ${uploads} requests (put, list)`,
  );
  console.log(
    `  backup code's own work (hashing, naming, listing parse, merging): ${median(own).toFixed(0)} ms; ` +
      `in the runner (pipe, native reading, signing, sending): ${median(inRunner).toFixed(0)} ms; ` +
      `the rest is the runner's JSON-number byte transport on the page side, which the web view does not use`,
  );
  console.log(`  last run's calls through the runner: ${last}`);
  console.log(
    `  memory: runner peak ${mib((await peakKib(pid, 'VmHWM')) * 1024)} (before the runs ${mib(runnerBefore * 1024)}), ` +
      `page process peak ${mib(rssPeak)} (before the runs ${mib(pageBefore)})`,
  );
  console.log(`  objects in the bucket: ${(await s3.objects(BUCKET)).length}`);
} finally {
  console.warn = warn;
  delete host.__corvaneHost;
  await cmd.close();
  await s3.close();
}
