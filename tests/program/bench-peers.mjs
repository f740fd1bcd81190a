// What a user feels and what the program holds, at each vault size, beside a peer's figure where one exists: our
// figures from the real program (bench-start, bench-vault and bench-memory, each in a session of its own), the peer's
// from KeePassXC on a KDBX file of the same entries (its window under Xvfb for memory, keepassxc-cli for whole-process
// times). One table per size, then how each figure grows from the first size to the others.
//   node bench-peers.mjs SIZE...           all of it (e.g. 10000 50000)
//   node bench-peers.mjs --peers SIZE...   the peer's figures only
//   node bench-peers.mjs --window FILE     (under an X server) the KeePassXC window on FILE: one line of JSON
// CORVANE_BIN names the programs, as for the other benches; CORVANE_BENCH_IDLE_MS the idle before a memory figure.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { descendantsOf } from './driver.mjs';
import { mib, peakKiB, pssKiB, rssKiB, sampleSummedRss, sumOf } from './proc-memory.mjs';

const here = dirname(new URL(import.meta.url).pathname);
const root = join(here, '..', '..');
const IDLE_MS = Number(process.env.CORVANE_BENCH_IDLE_MS ?? 15000);
const PASSWORD = 'bench password';
const BUDGET_RATIO = 5.5;
const quiet = (text) => text.split('\n').filter((l) => l && !/^\d{4}-/.test(l) && !/^dbus-daemon\[/.test(l));
const has = (cmd, args = ['--version']) => spawnSync(cmd, args, { stdio: 'ignore' }).status === 0;

// --- The peer's file: the same logins as the program's bench vault (about 1 KiB each), imported by keepassxc-cli ---

// A KeePass XML export of `count` logins shaped as bench-vault-maker's: name, URL, user, a random password, notes of
// 760 characters, two tags. The cheap key derivation (100 ms) keeps the whole-process times about the file.
function peerFile(dir, count) {
  const xml = join(dir, `peer-${count}.xml`);
  const file = join(dir, `peer-${count}.kdbx`);
  const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const field = (key, value, protect = false) =>
    `<String><Key>${key}</Key><Value${protect ? ' ProtectInMemory="True"' : ''}>${esc(value)}</Value></String>`;
  const uuid = () => randomBytes(16).toString('base64');
  const out = [
    '<?xml version="1.0" encoding="utf-8" standalone="yes"?>',
    `<KeePassFile><Meta><DatabaseName>bench</DatabaseName></Meta><Root><Group><UUID>${uuid()}</UUID><Name>Root</Name>`,
  ];
  for (let i = 0; i < count; i++) {
    const notes = `Account ${i}. `.padEnd(760, 'Recovery questions and the backup codes are in the safe. ');
    out.push(
      `<Entry><UUID>${uuid()}</UUID><Tags>bench;group-${i % 40}</Tags>${field('Title', `Site ${i}`)}` +
        `${field('UserName', `user${i}@example.com`)}${field('Password', randomBytes(15).toString('base64'), true)}` +
        `${field('URL', `https://site-${i}.example.com/login`)}${field('Notes', notes)}</Entry>`,
    );
  }
  out.push('</Group></Root></KeePassFile>');
  writeFileSync(xml, out.join('\n'));
  const r = spawnSync('keepassxc-cli', ['import', '-q', '-p', '-t', '100', xml, file], {
    input: `${PASSWORD}\n${PASSWORD}\n`,
    encoding: 'utf8',
  });
  rmSync(xml);
  if (r.status !== 0) throw new Error(`keepassxc-cli import failed: ${r.stderr}`);
  return file;
}

const median = (list) => {
  const v = list.filter(Number.isFinite).sort((a, b) => a - b);
  if (!v.length) return NaN;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// keepassxc-cli's whole process (start, key derivation, reading the file, the command), median of three.
function cliFigures(file, count) {
  const timed = (args, check) => {
    const runs = [];
    for (let round = 0; round < 3; round++) {
      const t = performance.now();
      const r = spawnSync('keepassxc-cli', args, { input: `${PASSWORD}\n`, encoding: 'utf8', maxBuffer: 256 << 20 });
      runs.push(performance.now() - t);
      if (r.status !== 0 || !check(r.stdout)) throw new Error(`keepassxc-cli ${args[0]} failed: ${r.stderr}`);
    }
    return median(runs);
  };
  const pick = Math.floor(count / 2) + 3;
  return {
    open: timed(['ls', '-R', '-q', file], (out) => out.split('\n').length >= count),
    search: timed(['search', '-q', file, `Site ${pick}`], (out) => out.includes(`/Site ${pick}\n`)),
    // A new user name each round: a changed database saved every time.
    edit: timed(['edit', '-q', '-u', `user${Math.random()}@example.com`, file, `/Site ${pick}`], () => true),
  };
}

// --- The KeePassXC window, run under the X server this process was given -------------------------------------------

// Its resident sizes, summed over the process and any children, settled when no sample in `quietMs` moved by more
// than 1 MiB; answers the time it settled, or NaN when it never did within `limitMs`.
async function settled(pids, since, quietMs = 2000, limitMs = 120000) {
  let last = sumOf(pids(), rssKiB);
  let still = performance.now();
  while (performance.now() - since < limitMs) {
    await sleep(100);
    const now = sumOf(pids(), rssKiB);
    if (Math.abs(now - last) > 1024) {
      last = now;
      still = performance.now();
    } else if (performance.now() - still >= quietMs) {
      return still - since;
    }
  }
  return NaN;
}

const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8' }).stdout?.trim() ?? '';

async function windowFigures(file) {
  if (!has('keepassxc', ['--version'])) return { skipped: 'keepassxc is not installed' };
  const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-keepassxc-'));
  for (const d of ['home', 'config', 'data', 'cache', 'state', 'run']) mkdirSync(join(dir, d), { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: join(dir, 'home'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_STATE_HOME: join(dir, 'state'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
  };
  // Without a network of its own where the machine allows one: the peer has no reason to reach out.
  const command = has('unshare', ['-n', 'true'])
    ? ['unshare', '-n', 'keepassxc', '--pw-stdin', file]
    : ['keepassxc', '--pw-stdin', file];
  const began = performance.now();
  const child = spawn(command[0], command.slice(1), { env, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(`${PASSWORD}\n`);
  // unshare runs keepassxc in its own process: the tree below the child is all of it. Listed again now and then only:
  // reading the whole process table at every sample would take time from the peer on a loaded machine.
  let tree = [child.pid];
  const pids = () => tree;
  const listTree = () => (tree = [child.pid, ...descendantsOf(child.pid).map((p) => p.pid)]);
  const together = sampleSummedRss(pids);
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  try {
    // The window's title names the database once it is open ("bench - KeePassXC"), and says "[Locked]" before.
    let win = '';
    while (!win && !ended() && performance.now() - began < 120000) {
      await sleep(50);
      win = xdotool('search', '--name', '^bench - KeePassXC$').split('\n')[0] ?? '';
    }
    if (!win)
      return { skipped: ended() ? 'keepassxc ended at its start' : 'its window never showed the open database' };
    const open = performance.now() - began;
    listTree();
    // Every entry in its list, as the program's list shows them all: the side panel's "All Entries" search.
    xdotool('mousemove', '--window', win, '67', '475', 'click', '1');
    const shown = await settled(pids, began);
    if (process.env.CORVANE_SHOTS)
      spawnSync('import', ['-window', 'root', join(process.env.CORVANE_SHOTS, 'keepassxc-listed.png')]);
    listTree();
    const peakTogether = together.stop();
    const peakEach = sumOf(pids(), peakKiB);
    await sleep(IDLE_MS);
    return { open, shown, peakEach, peakTogether, pss: sumOf(pids(), pssKiB) };
  } finally {
    together.stop();
    child.kill('SIGKILL');
    if (!ended()) await new Promise((resolve) => child.once('exit', resolve));
    rmSync(dir, { recursive: true, force: true });
  }
}

function windowInX(file) {
  const r = spawnSync(
    'xvfb-run',
    [
      '-a',
      '-s',
      '-screen 0 1280x800x24',
      'dbus-run-session',
      '--',
      'node',
      join(here, 'bench-peers.mjs'),
      '--window',
      file,
    ],
    { encoding: 'utf8', timeout: 600_000 },
  );
  const line = quiet(r.stdout).find((l) => l.startsWith('{'));
  if (line) return JSON.parse(line);
  const why = quiet(r.stderr).slice(-5).join('; ');
  return { skipped: `the window bench failed (${r.error ?? `status ${r.status}`}: ${why})` };
}

function peerFigures(count) {
  if (!has('keepassxc-cli')) return { skipped: 'keepassxc-cli is not installed' };
  const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-peer-'));
  try {
    const file = peerFile(dir, count);
    return { cli: cliFigures(file, count), window: windowInX(file) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// --- Our figures: each bench in a session of its own, as bench-scale runs them ---------------------------------------

function run(file, entries, env = {}) {
  const r = spawnSync(
    join(root, 'scripts', 'with-keyring'),
    ['xvfb-run', '-a', '-s', '-screen 0 1280x800x24', 'node', join(here, file)],
    {
      env: { ...process.env, CORVANE_BENCH_ENTRIES: String(entries), ...env },
      encoding: 'utf8',
      maxBuffer: 64 << 20,
      // Making a 50,000-entry vault takes minutes on a loaded machine; an hour means it hangs.
      timeout: 3_600_000,
    },
  );
  const out = quiet(r.stdout);
  if (r.status !== 0) {
    console.log(`${file} at ${entries} entries failed (${r.error ?? `status ${r.status}`}):`);
    console.log([...out, ...quiet(r.stderr).slice(-15)].join('\n'));
  }
  return out.join('\n');
}

const first = (text, pattern) => {
  const m = pattern.exec(text);
  return m ? Number(m[1]) : NaN;
};

// Our figures from the benches' lines; a missing line leaves its figure out (NaN), it does not stop the others.
function ours(t) {
  const derivation = first(t.vault, /^unlock of a \d+-entry vault: .*key derivation call (\d+) ms/m);
  const form = /^edit saved through the form, click to the entry shown again: ([\d, ]+) ms/m.exec(t.memory);
  return {
    keyMedian: first(t.memory, /^search key to painted frame .*: median ([\d.]+) ms/m),
    keyP95: first(t.memory, /^search key to painted frame .*: median [\d.]+ ms, p95 ([\d.]+) ms/m),
    gapUnlock: first(t.vault, /^longest main-thread gap during unlock: median (\d+) ms/m),
    gapSave: first(t.vault, /^longest main-thread gap during an edit saved: median (\d+) ms/m),
    gapImport: first(t.vault, /^longest main-thread gap during the import: (\d+) ms/m),
    start: first(t.start, /^start to first painted page, unlock screen .*: median (\d+) ms/m),
    unlock: first(t.vault, /^unlock of a \d+-entry vault: (\d+) ms/m),
    unlockBeyond: first(t.vault, /^unlock of a \d+-entry vault: .* beyond it (-?\d+) ms/m),
    // The same vault's derivation as the pages' session timed it: the program's unlock is the same call.
    unlockClickBeyond: first(t.memory, /^unlock click to painted list \(\d+ entries\): (\d+) ms/m) - derivation,
    editSession: first(t.vault, /^edit saved in a \d+-entry vault: (\d+) ms/m),
    editForm: form ? median(form[1].split(',').map(Number)) : NaN,
    pssIdle: first(t.memory, /^\d+ entries, unlocked, [\d.]+ s idle: (\d+) MiB PSS in all/m),
    peakUnlock: first(t.memory, /^summed peak RSS of all processes during the unlock: (\d+) MiB/m),
    lockedDelta: first(t.memory, /^locked after that use, .*?, (-?\d+) MiB above the cold locked figure/m),
  };
}

// --- Tables -----------------------------------------------------------------------------------------------------

const fmt = (v) => (Number.isFinite(v) ? (Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1)) : 'n/a');
const kibToMib = (kib) => (Number.isFinite(kib) ? Number(mib(kib)) : NaN);

function table(head, rows) {
  const widths = head.map((h, c) => Math.max(h.length, ...rows.map((r) => r[c].length)));
  for (const r of [head, ...rows]) {
    console.log(r.map((v, c) => (c === 0 ? v.padEnd(widths[c]) : v.padStart(widths[c]))).join('  '));
  }
}

// The peer's figures by key; a skipped peer leaves its cells empty and says why once.
function peerCells(p) {
  const w = p.window ?? {};
  return {
    cliOpen: p.cli?.open,
    cliSearch: p.cli?.search,
    cliEdit: p.cli?.edit,
    windowOpen: w.shown,
    windowPss: kibToMib(w.pss),
    windowPeak: kibToMib(w.peakEach),
    windowPeakTogether: kibToMib(w.peakTogether),
  };
}

// [figure, our key, peer key and what it is, budget]
const ROWS = [
  ['search key to painted frame, median (ms)', 'keyMedian', ['cliSearch', 'cli search'], '16'],
  ['search key to painted frame, p95 (ms)', 'keyP95', null, '33'],
  ['longest main-thread task, unlock (ms)', 'gapUnlock', null, '100'],
  ['longest main-thread task, edit saved (ms)', 'gapSave', null, '100'],
  ['longest main-thread task, import (ms)', 'gapImport', null, '100'],
  ['first painted page, 10 cold starts median (ms)', 'start', null, '1000'],
  ["unlock, whole, pages' session (ms)", 'unlock', ['cliOpen', 'cli ls -R'], 'deriv.+300'],
  ["unlock beyond derivation, pages' session (ms)", 'unlockBeyond', null, '300'],
  ['unlock click to painted list beyond derivation (ms)', 'unlockClickBeyond', ['windowOpen', 'window, whole'], '300'],
  ["edit saved, pages' session (ms)", 'editSession', ['cliEdit', 'cli edit'], '400'],
  ['edit saved through the form, median of 5 (ms)', 'editForm', null, '400'],
  ['PSS of all processes, unlocked, idle (MiB)', 'pssIdle', ['windowPss', 'window'], '300'],
  ['summed peak RSS during the unlock (MiB)', 'peakUnlock', ['windowPeak', 'window open'], '400'],
  ['locked after use minus locked cold (MiB)', 'lockedDelta', null, '10'],
];

function sizeTable(count, our, peer) {
  console.log(`\n-- ${count} entries: ours beside the peer's`);
  const cells = peerCells(peer);
  table(
    ['figure', 'ours', 'peer', 'budget'],
    // Without our figures (the peer's only), the rows that have a peer.
    ROWS.filter(([, , p]) => our || p).map(([name, key, p, budget]) => [
      name,
      our ? fmt(our[key]) : '-',
      p ? `${fmt(cells[p[0]])} (${p[1]})` : '-',
      budget,
    ]),
  );
  printPeerNotes(peer);
}

function printPeerNotes(peer) {
  if (peer.skipped) console.log(`peer skipped: ${peer.skipped}`);
  if (peer.window?.skipped) console.log(`KeePassXC window skipped: ${peer.window.skipped}`);
  else if (peer.window)
    console.log(
      `peer: KeePassXC ${spawnSync('keepassxc-cli', ['--version'], { encoding: 'utf8' }).stdout.trim()}; window from ` +
        `its start to its database open ${fmt(peer.window.open)} ms, to every entry listed ${fmt(peer.window.shown)} ms; ` +
        `its peak as each process's peak summed ${mib(peer.window.peakEach)} MiB, sampled together ` +
        `${mib(peer.window.peakTogether)} MiB; PSS after ${IDLE_MS / 1000} s idle. keepassxc-cli times are whole ` +
        `processes, their 100 ms key derivation included.`,
    );
}

// How each figure grows from the first size to the others, ours with its budget and the peer's beside it.
// The growth budget covers the times a user waits on (unlock, an edit saved, a search key); memory is shown beside.
const SCALED = [
  ["unlock, whole, pages' session", 'unlock', true],
  ["unlock beyond derivation, pages' session", 'unlockBeyond', true],
  ['unlock click to list beyond derivation', 'unlockClickBeyond', true],
  ["edit saved, pages' session", 'editSession', true],
  ['edit saved through the form', 'editForm', true],
  ['search key to painted frame, median', 'keyMedian', true],
  ['summed peak RSS during the unlock (MiB)', 'peakUnlock', false],
  ['PSS unlocked, idle (MiB)', 'pssIdle', false],
];
const PEER_SCALED = [
  ['peer: cli ls -R (open)', 'cliOpen'],
  ['peer: cli search', 'cliSearch'],
  ['peer: cli edit', 'cliEdit'],
  ['peer: window, start to every entry listed', 'windowOpen'],
  ['peer: window peak (MiB)', 'windowPeak'],
  ['peer: window PSS idle (MiB)', 'windowPss'],
];

function scaleTable(sizes, our, peers) {
  const base = sizes[0];
  const ratios = (at) =>
    sizes.slice(1).map((n) => {
      const r = at(n) / at(base);
      return Number.isFinite(r) ? r.toFixed(2) : 'n/a';
    });
  console.log(`\n-- growth from ${base} entries (ms unless named)`);
  const head = ['figure', ...sizes.map(String), ...sizes.slice(1).map((n) => `x at ${n}`), 'budget'];
  const rows = [
    ...(our.size ? SCALED : []).map(([name, key, budgeted]) => {
      const at = (n) => our.get(n)?.[key];
      const r = ratios(at);
      // The budget speaks of five times the entries only.
      const within = sizes
        .slice(1)
        .map((n, i) =>
          budgeted && n === 5 * base && r[i] !== 'n/a' ? (Number(r[i]) <= BUDGET_RATIO ? ' ok' : ' over') : '',
        );
      const budget = budgeted ? `<= ${BUDGET_RATIO} at 5x` : '-';
      return [name, ...sizes.map((n) => fmt(at(n))), ...r.map((v, i) => v + within[i]), budget];
    }),
    ...PEER_SCALED.map(([name, key]) => {
      const at = (n) => peerCells(peers.get(n))[key];
      return [name, ...sizes.map((n) => fmt(at(n))), ...ratios(at), '-'];
    }),
  ];
  table(head, rows);
}

// --- Main -------------------------------------------------------------------------------------------------------

const args = process.argv.slice(2);
if (args[0] === '--window') {
  console.log(JSON.stringify(await windowFigures(args[1])));
  process.exit(0);
}
const peersOnly = args[0] === '--peers';
const sizes = (peersOnly ? args.slice(1) : args).map(Number);
if (!sizes.length || sizes.some((n) => !Number.isInteger(n) || n <= 0)) {
  console.error('usage: bench-peers.mjs [--peers] SIZE... (entry counts, the first is the base)');
  process.exit(2);
}

const our = new Map();
const peers = new Map();
for (const n of sizes) {
  peers.set(n, peerFigures(n));
  if (!peersOnly) {
    const text = {
      start: run('bench-start.mjs', n, { CORVANE_BENCH_START_ENTRIES: String(n) }),
      vault: run('bench-vault.mjs', n),
      memory: run('bench-memory.mjs', n),
    };
    console.log(`-- ${n} entries, the benches' own lines\n${text.start}\n${text.vault}\n${text.memory}`);
    our.set(n, ours(text));
  }
  sizeTable(n, our.get(n), peers.get(n));
}
if (sizes.length > 1) scaleTable(sizes, our, peers);
