import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  Session,
  click,
  clipboardText,
  closeWindow,
  createFirstVault,
  heading,
  listHeading,
  lockVault,
  pidsOf,
  readLog,
  screenshot,
  type,
  visibleWindows,
  waitFor,
} from './driver.mjs';

const T = process.env.CORVANE_TMP;
const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
const PANEL = 'Corvane Quick Access';
const CLEAR_MS = 2500;

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });

// Another program copies `text` (xclip keeps serving it until someone else takes the clipboard).
function copyElsewhere(text) {
  const child = spawn('xclip', ['-i', '-selection', 'clipboard'], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(text);
  return child;
}

function geometry(id) {
  const out = xdotool('getwindowgeometry', '--shell', id);
  return Object.fromEntries(out.split('\n').filter(Boolean).map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
}

const panelShown = () => visibleWindows(PANEL)[0] ?? null;
const shortcut = () => xdotool('key', '--clearmodifiers', 'ctrl+shift+space');

test('the quick-search panel copies a password and clears it again', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  // A window manager of its own: focus, stacking and the panel's placement are a window manager's business.
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const data = `${T}/spotlight-data`;
  mkdirSync(data, { recursive: true });
  const s = await Session.start([], { ...english, XDG_DATA_HOME: data, CORVANE_TEST_CLEAR_MS: String(CLEAR_MS) });
  const others = [];
  t.after(async () => {
    await s.stop().catch(() => {});
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
    for (const c of others) c.kill();
    wm.kill();
  });

  await createFirstVault(s, 'violet-harbour-quantum-47-lantern');
  await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/vault/new/login' })); return 1;`);
  await waitFor('login form', () => heading(s, 'New Login'));
  await type(s, 'Name', 'Harbour mail');
  await type(s, 'Username or email', 'ann@harbour.example');
  await type(s, 'Password', 'tide-lantern-93');
  await click(s, 'Save Login');
  await waitFor('saved', () => listHeading(s), 30000);

  // The shortcut opens the panel on the pointer's monitor: the whole 1280x800 screen, so centred across and
  // 28 % of the free height down for the 64-high search row.
  xdotool('mousemove', '900', '500');
  shortcut();
  const id = await waitFor('panel shown', panelShown);
  const placed = await waitFor('panel placed', () => {
    const g = geometry(id);
    return g.WIDTH === 640 && g.X === 320 && g.Y === 206 && g;
  });
  // The search row and the footer, as the page asks: well under the 460 of a full list.
  assert.ok(placed.HEIGHT >= 64 && placed.HEIGHT < 140, `height ${placed.HEIGHT}`);
  assert.equal(placed.Y, Math.round((800 - 64) * 0.28));
  assert.match(readLog(), /spotlight position: cursor=\(900,500\) work=1280x800@\(0,0\) panel=640x64 -> \(320,206\)/);

  // Typing finds the login; the panel grows downward from where it was placed.
  await sleep(300);
  xdotool('type', '--delay', '30', 'harbour');
  const grown = await waitFor('results shown', () => {
    const g = geometry(id);
    return g.HEIGHT > placed.HEIGHT + 20 && g;
  });
  assert.equal(grown.Y, placed.Y);
  assert.ok(grown.HEIGHT <= 460);
  screenshot('spotlight-panel');

  xdotool('key', 'Return');
  await waitFor('password on the clipboard', () => clipboardText() === 'tide-lantern-93');
  // No browser is linked: the panel stays with its message, and the clipboard is cleared after the delay.
  assert.ok(panelShown());
  await waitFor('clipboard cleared', () => clipboardText() === null || clipboardText() === '', CLEAR_MS + 5000);

  // Copied again, then something else copied meanwhile: the clear leaves that alone.
  xdotool('key', 'Return');
  await waitFor('copied again', () => clipboardText() === 'tide-lantern-93');
  others.push(copyElsewhere('a note of my own'));
  await waitFor('foreign copy', () => clipboardText() === 'a note of my own');
  await sleep(CLEAR_MS + 1000);
  assert.equal(clipboardText(), 'a note of my own');

  // A second press hides the panel.
  assert.ok(panelShown());
  shortcut();
  await waitFor('panel hidden', () => panelShown() === null);

  // A lock gives the pages, the panel's among them, a fresh web process: after unlocking again the shortcut
  // still opens a panel that finds the login.
  await lockVault(s);
  await type(s, 'Master password', 'violet-harbour-quantum-47-lantern');
  await click(s, 'Unlock Vault');
  await waitFor('unlocked again', () => listHeading(s), 30000);
  shortcut();
  const again = await waitFor('panel shown after the lock', panelShown);
  await sleep(300);
  xdotool('type', '--delay', '30', 'harbour');
  await waitFor('results shown after the lock', () => geometry(again).HEIGHT > placed.HEIGHT + 20);
  shortcut();
  await waitFor('panel hidden again', () => panelShown() === null);

  // Locked: the shortcut brings the vault window instead of the panel.
  assert.deepEqual(await s.invoke('crypto_lock'), { ok: null });
  closeWindow(visibleWindows('Corvane')[0]);
  await waitFor('main window hidden', () => visibleWindows('Corvane').length === 0);
  shortcut();
  await waitFor('main window shown', () => visibleWindows('Corvane').length === 1);
  await sleep(500);
  assert.equal(panelShown(), null);
});
