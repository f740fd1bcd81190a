import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, closeWindow, pidsOf, readLog, screenshot, visibleWindows, waitFor } from './driver.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const T = process.env.CORVANE_TMP;
const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
const PANEL = 'Corvane Quick Access';
const CLEAR_MS = 2500;

const heading = (s, text) =>
  s.execute(`return [...document.querySelectorAll('h1,h2')].some((h) => h.textContent.trim() === arguments[0]);`, [text]);
const listHeading = (s) =>
  s.execute(`return [...document.querySelectorAll('h1,h2')].some((h) => /^Items \\(\\d+\\)$/.test(h.textContent.trim()));`);
const button = (s, text) =>
  s.execute(`return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`, [text]);
const field = (s, label) =>
  s.execute(
    `const l = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === arguments[0]);
     return l ? (l.control ?? document.getElementById(l.htmlFor)) : null;`,
    [label],
  );

async function click(s, text) {
  const el = await waitFor(`button ${text}`, () => button(s, text));
  await s.cmd('POST', `/element/${el[ELEMENT]}/click`, {});
}

async function type(s, label, text) {
  const el = await waitFor(`field ${label}`, () => field(s, label));
  await s.cmd('POST', `/element/${el[ELEMENT]}/value`, { text });
}

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });

// The clipboard as another program sees it; null when nobody holds text there.
function clipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 5000 });
  } catch {
    return null;
  }
}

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

  await waitFor('welcome', () => heading(s, 'Welcome to Corvane'), 30000);
  await click(s, 'Create your vault');
  await type(s, 'Master password', 'violet-harbour-quantum-47-lantern');
  await type(s, 'Confirm master password', 'violet-harbour-quantum-47-lantern');
  await click(s, 'Create vault');
  await waitFor('recovery code', () => heading(s, 'Save your recovery code'), 30000);
  await click(s, "I've saved it, continue");
  await waitFor('unlocked vault', () => listHeading(s), 30000);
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
  await waitFor('password on the clipboard', () => clipboard() === 'tide-lantern-93');
  // No browser is linked: the panel stays with its message, and the clipboard is cleared after the delay.
  assert.ok(panelShown());
  await waitFor('clipboard cleared', () => clipboard() === null || clipboard() === '', CLEAR_MS + 5000);

  // Copied again, then something else copied meanwhile: the clear leaves that alone.
  xdotool('key', 'Return');
  await waitFor('copied again', () => clipboard() === 'tide-lantern-93');
  others.push(copyElsewhere('a note of my own'));
  await waitFor('foreign copy', () => clipboard() === 'a note of my own');
  await sleep(CLEAR_MS + 1000);
  assert.equal(clipboard(), 'a note of my own');

  // A second press hides the panel.
  assert.ok(panelShown());
  shortcut();
  await waitFor('panel hidden', () => panelShown() === null);

  // Locked: the shortcut brings the vault window instead of the panel.
  assert.deepEqual(await s.invoke('crypto_lock'), { ok: null });
  closeWindow(visibleWindows('Corvane')[0]);
  await waitFor('main window hidden', () => visibleWindows('Corvane').length === 0);
  shortcut();
  await waitFor('main window shown', () => visibleWindows('Corvane').length === 1);
  await sleep(500);
  assert.equal(panelShown(), null);
});
