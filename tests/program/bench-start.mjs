// Start to first painted page over cold starts of the real program: each start a fresh program (and web and network
// process) on a data folder that holds a locked vault, so the first page is the unlock screen a returning user meets;
// then the same on empty data folders, where the first page is the first-run screen. Each start is also split into
// its steps, as the program logs them (CORVANE_START_TIMING) and as the page's own clock saw them, so a change can be
// told from noise step by step.
//   CORVANE_BENCH_STARTS   cold starts of each kind (10 by default)
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, field, heading, killSame, pidsOf, waitFor } from './driver.mjs';
import { makeLockedVault } from './bench-vault-maker.mjs';

const STARTS = Number(process.env.CORVANE_BENCH_STARTS ?? 10);
const PASSWORD = 'bench password';
const base = process.env.XDG_DATA_HOME;
if (!base) throw new Error('XDG_DATA_HOME must name the bench\'s own data folder');

// The wall-clock time at which a process started; /proc counts in clock ticks (10 ms) after boot.
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime * 1000 - ticks * 10);
}

// The program's own steps (CORVANE_START_TIMING), each the first time it is written, in ms since its process began.
const STEPS = [
  ['main', 'main'],
  ['toolkit ready', 'toolkit'],
  ['web process spawned', 'web process'],
  ['set up', 'set up'],
  ['first page load started', 'load started'],
  ['first page load finished', 'load finished'],
  ['page call main plugin:app|version', 'first call'],
];
function programSteps(file) {
  const found = {};
  if (!existsSync(file)) return found;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const m = /^\d+\s+([\d.]+) ms (.*)$/.exec(line);
    if (m && !(m[2] in found)) found[m[2]] = Number(m[1]);
  }
  return Object.fromEntries(STEPS.map(([step, name]) => [name, found[step] ?? NaN]));
}

let startCount = 0;
// One cold start on `data`: from the driver's request for the program to the first painted page, and its steps.
async function coldStart(data, firstScreen) {
  await waitFor('the last start gone', () => pidsOf('corvane-desktop').length === 0, 30000);
  const steps = join(data, `steps-${startCount++}.txt`);
  const s = await Session.start([], {
    XDG_DATA_HOME: data,
    LANGUAGE: '',
    LC_ALL: 'C.UTF-8',
    CORVANE_START_TIMING: steps,
  });
  let procs = [];
  try {
    await waitFor('first screen', () => firstScreen(s), 60000);
    procs = s.processes();
    const program = procs.find((p) => p.name === 'corvane-desktop');
    // The page's own clock: its navigation, its document, and its first paint, all against timeOrigin.
    const page = await s.execute(`
      const nav = performance.getEntriesByType('navigation')[0];
      const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      return {
        origin: performance.timeOrigin,
        response: nav ? nav.responseEnd : null,
        dom: nav ? nav.domContentLoadedEventEnd : null,
        paint: paint ? paint.startTime : null,
      };`);
    if (page.paint === null) throw new Error('the first screen shows but no paint was recorded');
    const paintAt = page.origin + page.paint;
    const began = program ? startedAt(program.pid) : NaN;
    return {
      total: paintAt - s.launchedAt,
      // The driver's session set-up left out: from the program's own start (10 ms steps).
      fromProgram: paintAt - began,
      toNavigation: page.origin - began,
      document: page.response,
      dom: page.dom,
      paint: page.paint,
      ...programSteps(steps),
    };
  } finally {
    procs = [...procs, ...s.processes()];
    await s.stop();
    killSame(procs);
  }
}

const sorted = (list) => [...list].filter(Number.isFinite).sort((a, b) => a - b);
const median = (list) => {
  const v = sorted(list);
  if (!v.length) return NaN;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const ms = (v) => (Number.isFinite(v) ? v.toFixed(0) : 'n/a');

function report(what, runs) {
  const totals = sorted(runs.map((r) => r.total));
  console.log(
    `start to first painted page, ${what} (${runs.length} cold starts): median ${ms(median(totals))} ms, ` +
      `min ${ms(totals[0])} ms, max ${ms(totals.at(-1))} ms (budget median 1000)`,
  );
  const m = (k) => ms(median(runs.map((r) => r[k])));
  console.log(
    `  medians from the program's own start: first paint ${m('fromProgram')} ms; its steps: ` +
      STEPS.map(([, name]) => `${name} ${m(name)}`).join(', ') +
      `; the page's navigation ${m('toNavigation')}, then document +${m('document')}, DOM ready +${m('dom')}, ` +
      `first paint +${m('paint')} ms`,
  );
}

// --- A locked vault in a data folder of its own, made through the pages' own session ---------------------------
const locked = join(base, 'locked');
mkdirSync(locked, { recursive: true });
// One entry unless CORVANE_BENCH_START_ENTRIES asks for a returning user's vault of that size.
const ENTRIES = Number(process.env.CORVANE_BENCH_START_ENTRIES ?? 1);
await makeLockedVault({ count: ENTRIES, password: PASSWORD, env: { XDG_DATA_HOME: locked } });

const unlockRuns = [];
for (let i = 0; i < STARTS; i++) unlockRuns.push(await coldStart(locked, (s) => field(s, 'Master password')));
report(`unlock screen of a locked vault of ${ENTRIES} entries`, unlockRuns);

const firstRuns = [];
for (let i = 0; i < STARTS; i++) {
  const empty = join(base, `first-${i}`);
  mkdirSync(empty, { recursive: true });
  firstRuns.push(await coldStart(empty, (s) => heading(s, 'Welcome to Corvane')));
}
report('first-run screen', firstRuns);
