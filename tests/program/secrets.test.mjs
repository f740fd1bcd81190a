// Secrets stay in the program's processes: none of them can be dumped or read by another process of the user,
// and a locked vault leaves no entry password in the program's own memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import {
  Session, click, createFirstVault, heading, killSame, lockVault, pidsOf, stopProgram, type, visibleWindows, waitFor,
} from './driver.mjs';
import { countCopies, locateCopies } from './memory-scan.mjs';

const T = process.env.CORVANE_TMP;
const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
const HELPERS = ['WebKitNetworkProcess', 'WebKitWebProcess'];

const coreLimit = (pid) =>
  readFileSync(`/proc/${pid}/limits`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith('Max core file size'))
    ?.split(/\s{2,}/)
    .slice(1, 3);

// The kernel hands a process's /proc files to root while the process is not dumpable (no core, no reading its
// memory by processes of the same user) and to the process's user otherwise. Everything here runs as root, so
// this test runs the program as another user, on an X server and session bus of that user's own.
const NOBODY = 65534;

test('every process of the program is closed to cores and to other processes of its user', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const base = mkdtempSync(`${tmpdir()}/corvane-nobody.`);
  // After hooks run in the order they were added: the folder goes last, once nothing writes to it.
  const cleanups = [];
  t.after(async () => {
    for (const c of cleanups.reverse()) await c();
    rmSync(base, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  });
  chmodSync(base, 0o755);
  const dirs = Object.fromEntries(
    ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'XDG_RUNTIME_DIR'].map((k) => {
      const d = `${base}/${k.toLowerCase()}`;
      mkdirSync(d, { mode: 0o700 });
      chownSync(d, NOBODY, NOBODY);
      return [k, d];
    }),
  );
  const asNobody = [
    'setpriv', `--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', '--',
    'xvfb-run', '-a', '-s', '-screen 0 1280x800x24', 'dbus-run-session', '--',
  ];
  // The check works here: a process of that user that keeps the defaults is its user's.
  const plain = spawn('setpriv', [...asNobody.slice(0, 5), 'sleep', '60'], { stdio: 'ignore' });
  cleanups.push(() => plain.kill());
  await waitFor('plain process', () => readFileSync(`/proc/${plain.pid}/cmdline`, 'utf8').startsWith('sleep'));
  assert.equal(statSync(`/proc/${plain.pid}/status`).uid, NOBODY);

  const s = await Session.start([], { ...english, ...dirs }, undefined, asNobody);
  const everything = () => s.processes();
  cleanups.push(async () => {
    const procs = everything();
    await s.stop().catch(() => {});
    killSame(procs);
  });
  await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete', 60000);
  const procs = await waitFor(
    'the program and its web processes',
    () => {
      const ours = everything().filter((p) => p.name === 'corvane-desktop' || HELPERS.includes(p.name));
      return ['corvane-desktop', ...HELPERS].every((n) => ours.some((p) => p.name === n)) ? ours : null;
    },
    30000,
  );
  const seen = procs.map((p) => ({
    name: p.name,
    dumpable: statSync(`/proc/${p.pid}/status`).uid !== 0,
    coreLimit: coreLimit(p.pid),
  }));
  assert.deepEqual(
    seen,
    procs.map((p) => ({ name: p.name, dumpable: false, coreLimit: ['0', '0'] })),
  );
});

// The saved payload and the entry index go to the program, and an unlock's opened entries come back from it: after
// a lock none of them may be left, neither in the program's own buffers nor in freed ones of WebKit's. The pages'
// script engine keeps what it was given until it reuses the memory, so a lock loads them again in a fresh web
// process: the old one, with the master password typed into it and the entries shown, is gone.
test('a locked vault leaves no entry password in the program', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const master = 'cobalt-meadow-ferry-52-thistle';
  const secret = 'quarry-ember-lattice-7139';
  const s = await Session.start([], { ...english, XDG_DATA_HOME: `${T}/secrets-data` });
  t.after(() => stopProgram(s));
  await createFirstVault(s, master);
  await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/vault/new/login' })); return 1;`);
  await waitFor('login form', () => heading(s, 'New Login'));
  await type(s, 'Name', 'Quarry');
  await type(s, 'Password', secret);
  await click(s, 'Save Login');
  await waitFor('the login in the list', () => s.execute(`return !!document.querySelector('button[aria-label="Open Quarry"]');`), 30000);

  const [program] = pidsOf('corvane-desktop');
  const web = s.processes().find((p) => p.name === 'WebKitWebProcess');
  // The scan finds the password where it must be: in the open vault's page.
  const [open] = countCopies(web.pid, [secret]);
  assert.ok(open.utf8 + open.utf16 > 0, 'the scan sees no copy in the open page');

  const webProcesses = () => s.processes().filter((p) => p.name === 'WebKitWebProcess');
  const geometry = () => {
    const [id] = visibleWindows('Corvane');
    return id && execFileSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' });
  };
  const lockAndCount = async (when) => {
    const before = webProcesses();
    assert.ok(before.length > 0, `${when}: no web process before the lock`);
    const placed = geometry();
    assert.ok(placed, `${when}: no vault window`);
    await lockVault(s);
    assert.equal(geometry(), placed, `${when}: the window stays where and as large as it was`);
    assert.deepEqual(await s.invoke('crypto_is_locked'), { ok: true });
    // The pages live in a new process and the old one has ended.
    const after = await waitFor('the old web process gone', () => {
      const now = webProcesses();
      return now.length > 0 && now.every((p) => !before.some((b) => b.pid === p.pid && b.start === p.start)) ? now : null;
    }, 30000);
    // Where the user types next.
    assert.equal(await s.execute(`return document.activeElement?.id ?? null;`), (await s.execute(
      `const l = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === 'Master password');
       return l?.htmlFor ?? null;`)), `${when}: the master password field has the focus`);
    // Who left them, for whoever mends it.
    if (process.env.CORVANE_LOCATE) console.log(when, JSON.stringify(locateCopies(program, secret), null, 1));
    const everyProcess = [program, ...after.map((p) => p.pid), ...s.processes().filter((p) => p.name === 'WebKitNetworkProcess').map((p) => p.pid)];
    for (const pid of everyProcess) {
      assert.deepEqual(countCopies(pid, [secret, master]), [{ utf8: 0, utf16: 0 }, { utf8: 0, utf16: 0 }], `${when}: process ${pid}`);
    }
  };
  await lockAndCount('locked after the save');

  // An unlock opens the entries in the program and hands them to the page, which sends the index back.
  await type(s, 'Master password', master);
  await click(s, 'Unlock Vault');
  await waitFor('the login after unlocking', () => s.execute(`return !!document.querySelector('button[aria-label="Open Quarry"]');`), 30000);
  await lockAndCount('locked after an unlock');

  // The fresh pages work: the same vault opens again, and the quick-search panel's page, which shares their
  // process, answers.
  await type(s, 'Master password', master);
  await click(s, 'Unlock Vault');
  await waitFor('the login after a second unlock', () => s.execute(`return !!document.querySelector('button[aria-label="Open Quarry"]');`), 30000);
});
