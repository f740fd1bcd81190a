// Figures: copies of the master password and of one entry's password in each process of the real program, after
// unlocking through the unlock screen and after locking again. Both text forms are counted (UTF-8, UTF-16).
import { Session, click, createFirstVault, field, heading, killSame, listHeading, pidsOf, type, waitFor } from './driver.mjs';
import { countCopies } from './memory-scan.mjs';

const master = 'cobalt-meadow-ferry-52-thistle';
const secret = 'quarry-ember-lattice-7139';
const NAMES = ['corvane-desktop', 'WebKitWebProcess', 'WebKitNetworkProcess'];

const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
let s = await Session.start([], english);
const procs = () => s.processes().filter((p) => NAMES.includes(p.name));
const lockButton = () => s.execute(`return document.querySelector('button[aria-label="Lock vault"]');`);
// Locks through the button; answers the time from the click to the first frame of the unlock screen (the page's
// clock is the wall clock too: performance.timeOrigin).
const painted = `const done = arguments[arguments.length - 1];
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === 'Master password');
  if (!label) done(null);
  else requestAnimationFrame(() => done({ at: performance.timeOrigin + performance.now(), started: performance.timeOrigin }));`;
// A program that loads the pages again after a lock shows the unlock screen twice: the old page's, then the fresh
// page's, which is the one that counts. The old page's stands when no fresh page comes within a few seconds.
const lock = async () => {
  const el = await waitFor('lock button', lockButton);
  const clicked = Date.now();
  await s.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
  let old;
  // Asked again at once, not every 100 ms: the answer is the frame's own time, so asking often only narrows it.
  for (const end = Date.now() + 30000; Date.now() < end; ) {
    const frame = await s.executeAsync(painted).catch(() => null);
    if (frame && frame.started > clicked) return frame.at - clicked;
    if (frame) old ??= frame.at - clicked;
    if (old !== undefined && Date.now() - clicked > 5000) return old;
  }
  throw new Error('no unlock screen after the lock');
};
const unlock = async () => {
  await waitFor('unlock screen', () => field(s, 'Master password'), 30000);
  await type(s, 'Master password', master);
  await click(s, 'Unlock Vault');
  await waitFor('unlocked vault', () => listHeading(s), 30000);
};
function report(when) {
  for (const p of procs()) {
    const [m, e] = countCopies(p.pid, [master, secret]);
    const name = p.name.padEnd(21);
    console.log(`copies ${when.padEnd(13)} ${name} master password ${m.utf8}+${m.utf16}, entry password ${e.utf8}+${e.utf16} (UTF-8+UTF-16)`);
  }
}
async function stop() {
  const all = s.processes();
  await s.stop().catch(() => {});
  killSame(all);
  for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  await waitFor('program gone', () => pidsOf('corvane-desktop').length === 0);
}
try {
  // The vault and its login are made in a first run, so the figures count what unlocking and locking leave.
  await createFirstVault(s, master);
  await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/vault/new/login' })); return 1;`);
  await waitFor('login form', () => heading(s, 'New Login'));
  await type(s, 'Name', 'Quarry');
  await type(s, 'Password', secret);
  await click(s, 'Save Login');
  await waitFor('the login', () => s.execute(`return !!document.querySelector('button[aria-label="Open Quarry"]');`), 30000);
  await stop();

  s = await Session.start([], english);
  await unlock();
  report('after unlock');
  const times = [await lock()];
  report('after lock');
  for (let i = 0; i < 4; i++) {
    await unlock();
    times.push(await lock());
  }
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`lock click to the unlock screen painted: median ${Math.round(sorted[2])} ms (${times.map(Math.round).join(', ')})`);
} finally {
  await stop();
}
