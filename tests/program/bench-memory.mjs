// Figures for memory that grows with use, and for what a user feels at the list, in the real program on a vault of
// N entries (CORVANE_BENCH_ENTRIES, 10,000 by default): the program's memory locked from a cold start, after
// unlocking, after ten keys typed into the list's search, a scroll to the end of the list and five edits saved
// through the form, and after locking again; key to painted frame in the search, frame times while scrolling, and
// the time of each save through the form.
import { readFileSync, writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeLockedVault } from './bench-vault-maker.mjs';
import { ELEMENT, Session, click, field, heading, killSame, listHeading, type, waitFor } from './driver.mjs';
import { peakKiB as peakOfPid, sampleSummedRss, sumOf } from './proc-memory.mjs';

const ENTRIES = Number(process.env.CORVANE_BENCH_ENTRIES ?? 10000);
const IDLE_MS = Number(process.env.CORVANE_BENCH_IDLE_MS ?? 15000);
const PASSWORD = 'bench password';

const statusKiB = (pid, key) => {
  try {
    return Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
};
const pssKiB = (pid) => {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return 0;
  }
};
const mib = (kib) => (kib / 1024).toFixed(0);
const short = (name) => name.replace(/^WebKit/, '').replace(/Process$/, '');

function memory(s) {
  const procs = s.processes().filter((p) => pssKiB(p.pid) > 0);
  const total = procs.reduce((sum, p) => sum + pssKiB(p.pid), 0);
  const each = procs.map((p) => `${short(p.name)} ${mib(pssKiB(p.pid))}`).join(', ');
  const peak = procs.reduce(
    (top, p) => (statusKiB(p.pid, 'VmHWM') > top.kib ? { kib: statusKiB(p.pid, 'VmHWM'), name: p.name } : top),
    {
      kib: 0,
      name: '',
    },
  );
  return { total, each, peak };
}

// The highest resident size of any process since the last reset (writing 5 to clear_refs resets a process's peak).
function resetPeaks(s) {
  for (const p of s.processes()) {
    try {
      writeFileSync(`/proc/${p.pid}/clear_refs`, '5');
    } catch {
      // gone, or not ours to reset: its peak then counts from its start
    }
  }
}
const peakOf = (s) => {
  const { peak } = memory(s);
  return `${short(peak.name)} ${mib(peak.kib)} MiB`;
};
const phasePeaks = [];

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return `median ${quantile(sorted, 0.5).toFixed(1)} ms, p95 ${quantile(sorted, 0.95).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
};

// --- 1. A vault of N entries ---------------------------------------------------------------------------------
await makeLockedVault({ count: ENTRIES, password: PASSWORD });

// --- 2. The program as a user meets it --------------------------------------------------------------------------
const s = await Session.start();
let started = [];
try {
  await s.cmd('POST', '/timeouts', { script: 600_000 });
  await waitFor('unlock screen', () => field(s, 'Master password'), 60000);
  started = s.processes();
  await sleep(IDLE_MS);
  const cold = memory(s);
  console.log(`locked from a cold start, ${IDLE_MS / 1000} s idle: ${mib(cold.total)} MiB PSS in all (${cold.each})`);

  resetPeaks(s);
  await type(s, 'Master password', PASSWORD);
  // From the click to the end of the first frame that shows the list, on the page's clock.
  await s.execute(
    `window.__unlockFrame = undefined;
     document.addEventListener('click', (e) => {
       const start = e.timeStamp;
       const seen = () => {
         const channel = new MessageChannel();
         channel.port1.onmessage = () => {
           if (document.querySelector('ul[aria-label="Items"]')) window.__unlockFrame = performance.now() - start;
           else requestAnimationFrame(seen);
         };
         channel.port2.postMessage(0);
       };
       requestAnimationFrame(seen);
     }, { once: true, capture: true });
     return 1;`,
  );
  // The processes listed once: reading the whole process table every 50 ms would take time from the unlock.
  const unlockPids = s.processes().map((p) => p.pid);
  const rssTogether = sampleSummedRss(() => unlockPids);
  await click(s, 'Unlock Vault');
  await waitFor('unlocked list', () => listHeading(s), 120000);
  const unlockFrame = await waitFor(
    'unlocked list painted',
    () => s.execute('return window.__unlockFrame ?? null'),
    30000,
  );
  const together = rssTogether.stop();
  const pids = s.processes().map((p) => p.pid);
  console.log(
    `unlock click to painted list (${ENTRIES} entries): ${unlockFrame.toFixed(0)} ms, key derivation included`,
  );
  console.log(
    `summed peak RSS of all processes during the unlock: ${mib(sumOf(pids, peakOfPid))} MiB ` +
      `(budget 400; each process's own peak, summed; sampled together every 50 ms: ${mib(together)} MiB)`,
  );
  phasePeaks.push(`unlock ${peakOf(s)}`);
  await sleep(IDLE_MS);
  const unlocked = memory(s);
  console.log(
    `${ENTRIES} entries, unlocked, ${IDLE_MS / 1000} s idle: ${mib(unlocked.total)} MiB PSS in all (${unlocked.each})`,
  );

  resetPeaks(s);
  // Each key: from the key's event to the end of the first frame that shows the list it filtered (every key below
  // changes the count in the list's heading).
  await s.execute(
    `window.__keyFrames = [];
     const count = () => document.querySelector('main h2')?.textContent ?? '';
     document.addEventListener('keydown', (e) => {
       const before = count();
       const start = e.timeStamp;
       const after = () => {
         // Past the frame's paint: a task queued from the frame's callbacks runs after it.
         const channel = new MessageChannel();
         channel.port1.onmessage = () => {
           if (count() !== before) window.__keyFrames.push(performance.now() - start);
           else requestAnimationFrame(after);
         };
         channel.port2.postMessage(0);
       };
       requestAnimationFrame(after);
     }, true);
     return 1;`,
  );
  const search = await waitFor('search field', () =>
    s.execute(`return document.querySelector('input[type="search"]');`),
  );
  const keys = ['9', '9', '9', '\uE003', '\uE003', '\uE003', '1', '2', '\uE003', '\uE003'];
  for (const [i, key] of keys.entries()) {
    await s.cmd('POST', `/element/${search[ELEMENT]}/value`, { text: key });
    await waitFor(
      `frame after key ${i + 1}`,
      async () => (await s.execute('return window.__keyFrames.length')) > i,
      30000,
    );
  }
  const keyTimes = await s.execute('return window.__keyFrames');
  phasePeaks.push(`keys ${peakOf(s)}`);
  resetPeaks(s);
  console.log(
    `search key to painted frame (${keys.length} keys, ${ENTRIES} entries): ${stats(keyTimes)} (budget median 16, p95 33)`,
  );

  // A scroll to the end, one step a frame, as a held scroll bar would.
  const scroll = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const list = document.querySelector('ul[aria-label="Items"]').parentElement;
     const frames = [];
     let last = performance.now();
     const step = () => {
       const now = performance.now();
       frames.push(now - last);
       last = now;
       if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return done({ frames: frames.slice(1), end: list.scrollTop });
       list.scrollTop += 1200;
       requestAnimationFrame(step);
     };
     requestAnimationFrame(step);`,
  );
  phasePeaks.push(`scroll ${peakOf(s)}`);
  resetPeaks(s);
  console.log(`scroll to the end (${scroll.frames.length} frames): frame ${stats(scroll.frames)}`);

  // Five edits saved through the form: open a row, edit, change its name, save.
  const saves = [];
  for (let i = 0; i < 5; i++) {
    const row = await waitFor('a row', () =>
      s.execute(`return [...document.querySelectorAll('button[aria-label^="Open "]')].at(-1 - arguments[0]) ?? null;`, [
        i,
      ]),
    );
    await s.cmd('POST', `/element/${row[ELEMENT]}/click`, {});
    const edit = await waitFor('edit button', () =>
      s.execute(`return document.querySelector('button[aria-label="Edit entry"]');`),
    );
    await s.cmd('POST', `/element/${edit[ELEMENT]}/click`, {});
    await waitFor('edit form', () => heading(s, 'Edit Login'));
    await type(s, 'Name', ` edited ${i}`);
    const submit = await waitFor('update button', () =>
      s.execute(`return [...document.querySelectorAll('button[type="submit"]')].find((b) => !b.disabled) ?? null;`),
    );
    await s.execute(
      `window.__saveStart = undefined; window.__saveEnd = undefined;
       arguments[0].addEventListener('click', () => {
         window.__saveStart = performance.now();
         const seen = () => document.querySelector('button[aria-label="Edit entry"]') ? (window.__saveEnd = performance.now()) : requestAnimationFrame(seen);
         requestAnimationFrame(seen);
       }, { once: true, capture: true });
       return 1;`,
      [submit],
    );
    await s.cmd('POST', `/element/${submit[ELEMENT]}/click`, {});
    const ms = await waitFor(
      'saved',
      () => s.execute('return window.__saveEnd === undefined ? null : window.__saveEnd - window.__saveStart'),
      60000,
    );
    saves.push(ms);
    await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/vault' })); return 1;`);
    await waitFor('list again', () => listHeading(s), 30000);
  }
  console.log(
    `edit saved through the form, click to the entry shown again: ${saves.map((m) => m.toFixed(0)).join(', ')} ms`,
  );

  phasePeaks.push(`saves ${peakOf(s)}`);
  await sleep(IDLE_MS);
  const used = memory(s);
  console.log(
    `after 10 keys, a scroll and 5 saves, ${IDLE_MS / 1000} s idle: ${mib(used.total)} MiB PSS in all (budget 300; ${used.each})`,
  );
  console.log(`peak of a single process, by phase (budget 400 MiB): ${phasePeaks.join(', ')}`);

  const lock = await waitFor('lock button', () =>
    s.execute(`return document.querySelector('button[aria-label="Lock vault"]');`),
  );
  await s.cmd('POST', `/element/${lock[ELEMENT]}/click`, {});
  await waitFor('unlock screen again', () => field(s, 'Master password'), 30000);
  await sleep(IDLE_MS);
  const relocked = memory(s);
  console.log(
    `locked after that use, ${IDLE_MS / 1000} s idle: ${mib(relocked.total)} MiB PSS in all, ` +
      `${mib(relocked.total - cold.total)} MiB above the cold locked figure (budget 10; ${relocked.each})`,
  );
} finally {
  started = [...started, ...s.processes()];
  await s.stop();
  killSame(started);
}
