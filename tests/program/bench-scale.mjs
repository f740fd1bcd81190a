// How the figures a user feels grow with the vault: unlock, an edit saved and one search key, each measured in the
// real program at every size given, with each size's figure, the ratio to the first size's and the budget beside it.
// Usage: node bench-scale.mjs SIZE... (e.g. 10000 50000); CORVANE_BIN names the programs, as for the other benches.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const here = dirname(new URL(import.meta.url).pathname);
const root = join(here, '..', '..');
const sizes = process.argv.slice(2).map(Number);
if (sizes.length < 2 || sizes.some((n) => !Number.isInteger(n) || n <= 0)) {
  console.error('usage: bench-scale.mjs SIZE SIZE... (entry counts, the first is the base)');
  process.exit(2);
}
// The budget: at five times the entries, each figure at most 5.5 times its base size's.
const BUDGET = 5.5;

// Each bench in the session a user's program would have: its own X server and bus, and the keyring the first vault's
// secret goes to. A bench that fails prints its reason and the figures it gave before.
function run(file, entries) {
  const r = spawnSync(
    join(root, 'scripts', 'with-keyring'),
    ['xvfb-run', '-a', '-s', '-screen 0 1280x800x24', 'node', join(here, file)],
    {
      env: { ...process.env, CORVANE_BENCH_ENTRIES: String(entries), CORVANE_BENCH_IDLE_MS: '1000' },
      encoding: 'utf8',
      maxBuffer: 64 << 20,
      // Making a 50,000-entry vault takes minutes on a loaded machine; an hour means it hangs.
      timeout: 3_600_000,
    },
  );
  const out = r.stdout.split('\n').filter((l) => l && !/^\d{4}-/.test(l));
  if (r.status !== 0) {
    console.log(`${file} at ${entries} entries failed (${r.error ?? `status ${r.status}`}):`);
    console.log([...out, ...r.stderr.split('\n').filter((l) => l && !/^\d{4}-/.test(l)).slice(-15)].join('\n'));
  }
  return out.join('\n');
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
};
const first = (text, pattern) => {
  const m = pattern.exec(text);
  return m ? Number(m[1]) : NaN;
};

// The figures and the lines they come from; a missing line leaves its figure out (NaN), it does not stop the others.
const FIGURES = [
  { name: 'unlock (whole)', from: 'vault', read: (t) => first(t, /^unlock of a \d+-entry vault: (\d+) ms/m) },
  {
    name: 'unlock beyond the derivation',
    from: 'vault',
    read: (t) => first(t, /^unlock of a \d+-entry vault: .* beyond it (\d+) ms/m),
  },
  { name: 'edit saved (session)', from: 'vault', read: (t) => first(t, /^edit saved in a \d+-entry vault: (\d+) ms/m) },
  {
    name: 'edit saved (form, median of 5)',
    from: 'memory',
    read: (t) => {
      const m = /^edit saved through the form, click to the entry shown again: ([\d, ]+) ms/m.exec(t);
      return m ? median(m[1].split(',').map(Number)) : NaN;
    },
  },
  {
    name: 'search key to frame (median)',
    from: 'memory',
    read: (t) => first(t, /^search key to painted frame .*: median ([\d.]+) ms/m),
  },
  {
    name: 'search key to frame (p95)',
    from: 'memory',
    read: (t) => first(t, /^search key to painted frame .*: median [\d.]+ ms, p95 ([\d.]+) ms/m),
  },
];

const figures = new Map();
for (const n of sizes) {
  const text = { vault: run('bench-vault.mjs', n), memory: run('bench-memory.mjs', n) };
  figures.set(
    n,
    FIGURES.map((f) => f.read(text[f.from])),
  );
  console.log(`-- ${n} entries\n${text.vault}\n${text.memory}`);
}

const base = sizes[0];
const fmt = (v) => (Number.isFinite(v) ? (v >= 100 ? v.toFixed(0) : v.toFixed(1)) : 'n/a');
const head = ['figure (ms)', ...sizes.map((n) => `${n}`), ...sizes.slice(1).map((n) => `x at ${n}`), 'budget'];
const rows = FIGURES.map((f, i) => {
  const at = (n) => figures.get(n)[i];
  const ratios = sizes.slice(1).map((n) => {
    const r = at(n) / at(base);
    if (!Number.isFinite(r)) return 'n/a';
    // The budget speaks of five times the entries only.
    if (n !== 5 * base) return r.toFixed(2);
    return `${r.toFixed(2)} ${r <= BUDGET ? '(within)' : '(over)'}`;
  });
  return [f.name, ...sizes.map((n) => fmt(at(n))), ...ratios, `<= ${BUDGET} at 5x`];
});
const widths = head.map((h, c) => Math.max(h.length, ...rows.map((r) => r[c].length)));
for (const r of [head, ...rows]) console.log(r.map((v, c) => (c === 0 ? v.padEnd(widths[c]) : v.padStart(widths[c]))).join('  '));

// A peer beside the figures: keepassxc-cli on a KDBX file of the same sizes (bench_kdbx_file), each command a whole
// process that opens the file (its key derivation, the same at every size, included). Only when it is installed.
function peer() {
  if (spawnSync('keepassxc-cli', ['--version']).status !== 0) {
    console.log('keepassxc-cli not installed: no peer figures');
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-peer-'));
  const password = 'bench password';
  const timed = (args, check) => {
    const runs = [];
    for (let round = 0; round < 3; round++) {
      const t = performance.now();
      const r = spawnSync('keepassxc-cli', args, { input: password + '\n', encoding: 'utf8', maxBuffer: 256 << 20 });
      runs.push(performance.now() - t);
      if (r.status !== 0 || !check(r.stdout)) throw new Error(`keepassxc-cli ${args[0]} failed: ${r.stderr}`);
    }
    return median(runs);
  };
  try {
    const rows = [];
    for (const n of sizes) {
      const file = join(dir, `peer-${n}.kdbx`);
      const made = spawnSync(join(process.env.CORVANE_BIN, 'bench_kdbx_file'), [file, password, String(n)]);
      if (made.status !== 0) throw new Error('bench_kdbx_file failed');
      const pick = Math.floor(n / 2) + 3;
      rows.push([
        timed(['ls', '-R', '-q', file], (out) => out.split('\n').length >= n),
        timed(['search', '-q', file, `Entry ${pick}`], (out) => out.includes(`Entry ${pick}`)),
        // A new user name each round: a save of a changed database every time.
        timed(['edit', '-q', '-u', `user${Math.random()}@example.com`, file, `/Group ${pick % 10}/Entry ${pick}`], () => true),
      ]);
    }
    const names = ['open (ls -R)', 'open and one search', 'open, one edit saved'];
    console.log(`peer: keepassxc-cli, whole process, key derivation included (ms)`);
    names.forEach((name, i) => {
      const at = sizes.map((_, k) => rows[k][i]);
      const ratios = at.slice(1).map((v) => (v / at[0]).toFixed(2));
      console.log(`  ${name}: ${at.map(fmt).join(', ')} at ${sizes.join(', ')} entries; x ${ratios.join(', ')}`);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
peer();
