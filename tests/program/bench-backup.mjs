// Figures for a scheduled backup in the real program: a 10,000-entry vault of about 1 KiB entries uploaded by the
// main page's own backup run (started by the native ticker's event) to the local S3 server that checks every
// signature, with the credentials in a private keyring. Printed: the time from the tick to the run's report, how
// often the program opened the vault file during a run (strace), and the memory the run took (PSS of every
// process of the program, before and at its highest while the run went).
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Session, bin, field, killSame, readLog, waitFor } from './driver.mjs';

const ENTRIES = Number(process.env.CORVANE_BENCH_ENTRIES ?? 10000);
const RUNS = 3;
const KEY = 'AKIDCORVANEBENCH';
const SECRET = 'bench-secret-access-key';
const REGION = 'us-east-1';
const BUCKET = 'bench';
const assets = join(bin, '..', 'web-dist', 'assets');
const chunk = (name) => `/assets/${readdirSync(assets).find((f) => new RegExp(`^${name}-[\\w-]+\\.js$`).test(f))}`;
const pssKiB = (pid) => {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
};
const mib = (kib) => (kib / 1024).toFixed(1);
// CPU time a process has used, in ms (user and system): on a loaded machine the wall time says little alone.
const cpuMs = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(f[11]) + Number(f[12])) * 1000) / 100;
  } catch {
    return 0;
  }
};
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

// A private keyring holds the target's credentials, as the user's desktop keyring would.
const keyring = spawn('sh', ['-c', 'printf %s bench | exec gnome-keyring-daemon --foreground --unlock --components=secrets'], {
  stdio: 'ignore',
});
await waitFor('keyring', () =>
  execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], {
    encoding: 'utf8',
  }).includes('boolean true'),
);
const s3 = spawn('node', [fileURLToPath(new URL('../backup/s3_server.mjs', import.meta.url)), KEY, SECRET, REGION], {
  stdio: ['pipe', 'pipe', 'inherit'],  // it stops when its standard input ends
});
const port = await new Promise((resolve, reject) => {
  s3.stdout.once('data', (d) => resolve(JSON.parse(String(d)).port));
  s3.once('exit', () => reject(new Error('the S3 server did not start')));
});
const endpoint = `http://127.0.0.1:${port}`;

const s = await Session.start([], { LANGUAGE: '', LC_ALL: 'C.UTF-8' });
let started = [];
try {
  await s.cmd('POST', '/timeouts', { script: 1_800_000 });
  await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
  const main = await s.cmd('GET', '/url');
  // The vault is made on the panel's page, which runs no vault session of its own.
  await s.cmd('POST', '/url', { url: 'corvane://localhost/spotlight.html' });
  await waitFor('panel page', async () => (await s.execute('return document.readyState')) === 'complete');
  const target = { id: 'bench-target', providerId: 's3', provider: 's3', endpoint, region: REGION, bucket: BUCKET, prefix: 'corvane', frequency: 'daily', keep: 30, creds: { wrap: 'os' } };
  const setup = await s.executeAsync(
    `const [platformUrl, sessionUrl, count, creds, target] = arguments;
     const done = arguments[arguments.length - 1];
     (async () => {
       const { desktopPlatform: platform } = await import(platformUrl);
       const { VaultSession, VaultRegistryStore, bindActions } = await import(sessionUrl);
       const registry = new VaultRegistryStore(platform);
       const session = new VaultSession(platform, registry);
       const stop = session.start();
       await registry.refresh();
       const actions = bindActions(session);
       await actions.createVault('bench password', 'Bench');
       const random = (n) => btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(n))));
       const login = (i) => ({ type: 'login', name: 'Site ' + i, urls: ['https://site-' + i + '.example.com/login'],
         username: 'user' + i + '@example.com', password: random(15),
         notes: ('Account ' + i + '. ').padEnd(760, 'Recovery questions and the backup codes are in the safe. '), tags: ['bench'] });
       await actions.importEntries(Array.from({ length: count }, (_, i) => login(i)));
       const vaultId = registry.getSnapshot().activeId;
       await platform.backupCreds.save(vaultId, target.id, creds, target.endpoint);
       await actions.lock();
       stop();
       done({ vaultId, bytes: (await platform.storage.readVaultBlob(vaultId)).length });
     })().catch((e) => done({ error: String(e) + ' ' + String(e && e.stack) }));`,
    [chunk('platform'), chunk('vault-session'), ENTRIES, { accessKeyId: KEY, secretAccessKey: SECRET }, target],
  );
  if (setup.error) throw new Error(setup.error);

  // The main page as the user has it: locked, its backup watch listening for the ticker.
  await s.cmd('POST', '/url', { url: main });
  await waitFor('unlock screen', () => field(s, 'Master password'), 30000);
  const program = s.processes().find((p) => p.name === 'corvane-desktop');
  // One run: a fresh target record makes it due; answers the time from the tick to the report and the PSS figures.
  const run = async (i) => {
    const ok = await s.executeAsync(
      `const [platformUrl, vaultId, target] = arguments; const done = arguments[arguments.length - 1];
       import(platformUrl).then(({ desktopPlatform: p }) => p.storage.setMeta('backup.targets:' + vaultId, [target]))
         .then(() => done(true), (e) => done(String(e)));`,
      [chunk('platform'), setup.vaultId, target],
    );
    if (ok !== true) throw new Error(ok);
    started = s.processes();
    const before = started.reduce((n, p) => n + pssKiB(p.pid), 0);
    const cpuBefore = started.map((p) => cpuMs(p.pid));
    let peak = before;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, started.reduce((n, p) => n + pssKiB(p.pid), 0));
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
    // The run ends with its report, which the program writes to its log.
    const logged = readLog().length;
    const tick = await s.execute(`window.__corvaneEvent('backup://tick', 'null'); return Date.now();`);
    const line = await waitFor('the run\'s report', () => /^.*scheduled backup: .*$/m.exec(readLog().slice(logged))?.[0], 60000);
    sampling = false;
    await sampler;
    if (!line.includes('1 uploaded')) throw new Error(`run ${i}: ${line}`);
    const result = { ms: Date.parse(line.slice(0, line.indexOf(' '))) - tick };
    const cpu = started.map((p, k) => ({ name: p.name, ms: cpuMs(p.pid) - cpuBefore[k] })).filter((c) => c.ms > 0);
    return { ms: result.ms, before, peak, cpu };
  };

  await run(0);  // warms the page's code paths
  const runs = [];
  for (let i = 1; i <= RUNS; i++) runs.push(await run(i));
  // The vault file's opens during one more run, seen by strace on every thread of the program.
  const trace = spawn('strace', ['-f', '-qq', '-e', 'trace=openat', '-p', String(program.pid)], { stdio: ['ignore', 'ignore', 'pipe'] });
  let traced = '';
  trace.stderr.on('data', (d) => (traced += d));
  await new Promise((r) => setTimeout(r, 500));
  await run(RUNS + 1);
  trace.kill('SIGINT');
  await new Promise((r) => trace.once('exit', r));
  const opens = traced.split('\n').filter((l) => l.includes(`${setup.vaultId}.vlt"`)).length;

  const first = runs[0];
  console.log(
    `backup of a ${ENTRIES}-entry vault (file ${(setup.bytes / 1024 / 1024).toFixed(1)} MiB) to the local S3 server: ` +
      `${median(runs.map((r) => r.ms)).toFixed(0)} ms median of ${RUNS} from the tick to the report (budget 1 s), ` +
      `vault file opened ${opens}× in a run (budget 1)`,
  );
  const cpu = runs[Math.floor(runs.length / 2)].cpu;
  console.log(
    `  CPU time in the run: ${cpu.reduce((n, c) => n + c.ms, 0).toFixed(0)} ms (${cpu.map((c) => `${c.name} ${c.ms.toFixed(0)}`).join(', ')}); ` +
      `load average ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]} on ${availableParallelism()} cores`,
  );
  console.log(
    `  memory: ${mib(median(runs.map((r) => r.peak - r.before)))} MiB PSS more at the run's highest (all processes, ` +
      `${mib(first.before)} MiB before it)`,
  );
} finally {
  started = [...started, ...s.processes()];
  await s.stop();
  killSame(started);
  s3.kill();
  keyring.kill();
}
