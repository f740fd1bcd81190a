// Figures for the vault session in the program's own web view, on 10,000 entries of about 1 KiB: start to first
// painted page counted from the program's own start (the driver's session set-up left out), unlock and one edit
// saved with the platform calls they wait on, and the program's memory after unlocking.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, bin, killSame, waitFor } from './driver.mjs';

const ENTRIES = Number(process.env.CORVANE_BENCH_ENTRIES ?? 10000);
const assets = join(bin, '..', 'web-dist', 'assets');
const chunk = (name) => {
  const file = readdirSync(assets).find((f) => new RegExp(`^${name}-[\\w-]+\\.js$`).test(f));
  if (!file) throw new Error(`no ${name} chunk in ${assets}`);
  return `/assets/${file}`;
};

// The wall-clock time at which a process started, from its start in clock ticks after boot.
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime * 1000 - ticks * 10);
}

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}
const peakKiB = (pid) => {
  try {
    return Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
};
const mib = (kib) => (kib / 1024).toFixed(0);

const s = await Session.start();
let started = [];
try {
  await s.cmd('POST', '/timeouts', { script: 1_800_000 });
  await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
  const paint = await waitFor('first paint', () =>
    s.execute(`const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
               return p ? performance.timeOrigin + p.startTime : null;`),
  );
  const program = s.processes().find((p) => p.name === 'corvane-desktop');
  console.log(`start to first painted page: ${(paint - startedAt(program.pid)).toFixed(0)} ms from the program's start`);

  // The panel's page runs no vault session of its own, so the bench's session is the only one on the native slot.
  await s.cmd('POST', '/url', { url: 'corvane://localhost/spotlight.html' });
  await waitFor('panel page', async () => (await s.execute('return document.readyState')) === 'complete');

  const setup = await s.executeAsync(
    `const [platformUrl, sessionUrl, count] = arguments;
     const done = arguments[arguments.length - 1];
     (async () => {
       const { desktopPlatform: desktop } = await import(platformUrl);
       const { VaultSession, VaultRegistryStore, bindActions } = await import(sessionUrl);
       const spent = new Map();
       // Every platform call of the session, timed by name.
       const timed = (group, members) => Object.fromEntries(Object.entries(members).map(([k, f]) => [k,
         typeof f !== 'function' ? f : async (...a) => {
           const t = performance.now();
           try { return await f.apply(members, a); } finally {
             const e = spent.get(group + '.' + k) ?? { ms: 0, n: 0 };
             e.ms += performance.now() - t; e.n += 1; spent.set(group + '.' + k, e);
           }
         }]));
       const platform = { ...desktop, crypto: timed('crypto', desktop.crypto), storage: timed('storage', desktop.storage),
                          autofill: timed('autofill', desktop.autofill) };
       const registry = new VaultRegistryStore(platform);
       const session = new VaultSession(platform, registry);
       const stop = session.start();
       await registry.refresh();
       const actions = bindActions(session);
       await actions.createVault('bench password', 'Bench');
       const random = (n) => btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(n))));
       const login = (i, password) => ({ type: 'login', name: 'Site ' + i, urls: ['https://site-' + i + '.example.com/login'],
         username: 'user' + i + '@example.com', password,
         notes: ('Account ' + i + '. ').padEnd(760, 'Recovery questions and the backup codes are in the safe. '), tags: ['bench'] });
       // WebKit has no 'longtask' entries: a message posted to itself over and over measures the tasks that run in
       // between.
       const watchGaps = () => {
         let longest = 0, on = true, last = performance.now();
         const channel = new MessageChannel();
         channel.port1.onmessage = () => {
           const now = performance.now();
           longest = Math.max(longest, now - last);
           last = now;
           if (on) channel.port2.postMessage(0);
         };
         channel.port2.postMessage(0);
         return () => { on = false; channel.port1.close(); return Math.max(longest, performance.now() - last); };
       };
       const list = Array.from({ length: count }, (_, i) => login(i, random(15)));
       const t = performance.now();
       const stopGaps = watchGaps();
       await actions.importEntries(list);
       const importGap = stopGaps();
       window.__bench = { session, actions, spent, login, stop, watchGaps };
       done({ entries: session.getState().entries.length, bytes: JSON.stringify(session.getState().entries[0]).length,
              importMs: performance.now() - t, importGap });
     })().catch((e) => done({ error: String(e) + ' ' + String(e && e.stack) }));`,
    [chunk('platform'), chunk('vault-session'), ENTRIES],
  );
  if (setup.error) throw new Error(setup.error);
  console.log(`vault: ${setup.entries} entries of ${setup.bytes} bytes of entry text, imported in ${setup.importMs.toFixed(0)} ms`);
  console.log(`longest main-thread gap during the import: ${setup.importGap.toFixed(0)} ms (budget 100 ms)`);

  // Runs `what` four times, the first untimed; answers the median, the calls' time per run and the median of each
  // run's longest main-thread gap.
  const measure = (body) =>
    s.executeAsync(
      `const done = arguments[arguments.length - 1];
       const { session, actions, spent, login, watchGaps } = window.__bench;
       (async () => {
         const runs = [];
         const gaps = [];
         for (let run = 0; run < 4; run++) {
           ${body.before ?? ''}
           if (run === 1) spent.clear();
           const stop = watchGaps();
           const t = performance.now();
           ${body.timed}
           if (run > 0) runs.push(performance.now() - t);
           const gap = stop();
           if (run > 0) gaps.push(gap);
         }
         runs.sort((a, b) => a - b);
         gaps.sort((a, b) => a - b);
         const calls = [...spent].map(([name, e]) => ({ name, ms: e.ms / 3, n: e.n / 3 })).sort((a, b) => b.ms - a.ms);
         done({ median: runs[1], calls, gap: gaps[1], gaps });
       })().catch((e) => done({ error: String(e) + ' ' + String(e && e.stack) }));`,
    );
  const show = (calls) =>
    calls
      .filter((c) => c.ms >= 1)
      .map((c) => `    ${c.name}: ${c.ms.toFixed(0)} ms (${c.n} call${c.n === 1 ? '' : 's'})`)
      .join('\n');

  const unlock = await measure({
    before: `await actions.lock(); spent.delete('crypto.lock'); spent.delete('autofill.clearIndex');`,
    timed: `await actions.unlock('bench password');
            if (session.getState().entries.length !== ${ENTRIES}) throw new Error('unlock did not load every entry');`,
  });
  if (unlock.error) throw new Error(unlock.error);
  const kdf = unlock.calls.find((c) => c.name === 'crypto.unwrapVekPassword')?.ms ?? 0;
  console.log(
    `unlock of a ${ENTRIES}-entry vault: ${unlock.median.toFixed(0)} ms, key derivation call ${kdf.toFixed(0)} ms, ` +
      `beyond it ${(unlock.median - kdf).toFixed(0)} ms (budget: derivation + 300 ms)\n${show(unlock.calls)}`,
  );
  console.log(
    `longest main-thread gap during unlock: median ${unlock.gap.toFixed(0)} ms of 3 runs ` +
      `(${unlock.gaps.map((g) => g.toFixed(0)).join(', ')}; budget 100 ms)`,
  );

  started = s.processes();
  const whole = started.reduce((sum, p) => sum + pssKiB(p.pid), 0);
  console.log(
    `after unlocking: ${mib(whole)} MiB PSS in all (budget 300 MiB); ` +
      started.map((p) => `${p.name} ${mib(pssKiB(p.pid))} MiB (peak ${mib(peakKiB(p.pid))})`).join(', '),
  );

  // Once idle: the web process's script engine collects on its own timers, the program trims after its large calls.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const idle = s.processes();
  console.log(
    `after unlocking and 3 s idle: ${mib(idle.reduce((sum, p) => sum + pssKiB(p.pid), 0))} MiB PSS in all; ` +
      idle.map((p) => `${p.name} ${mib(pssKiB(p.pid))} MiB`).join(', '),
  );

  const save = await measure({
    timed: `const entry = session.getState().entries[run * 7];
            await actions.updateEntry(entry.id, login(run * 7, 'changed ' + run));`,
  });
  if (save.error) throw new Error(save.error);
  console.log(`edit saved in a ${ENTRIES}-entry vault: ${save.median.toFixed(0)} ms (budget 400 ms)\n${show(save.calls)}`);
  console.log(
    `longest main-thread gap during an edit saved: median ${save.gap.toFixed(0)} ms of 3 runs ` +
      `(${save.gaps.map((g) => g.toFixed(0)).join(', ')}; budget 100 ms)`,
  );
  console.log(
    `peaks: ${s
      .processes()
      .map((p) => `${p.name} ${mib(peakKiB(p.pid))} MiB`)
      .join(', ')} (budget 400 MiB each)`,
  );
} finally {
  started = [...started, ...s.processes()];
  await s.stop();
  killSame(started);
}
