// Two devices of one user, each a real corvane-desktop with a session of its own (home, data folder, browser-link
// socket, session bus and keyring), meet on the project's relay on 127.0.0.1: the second joins the first's vault
// from its first-run screen with the code the first one shows, both show the same symbols, the first approves, and
// a login made on the first then appears on the second. This web view has no WebRTC, so the peers talk over relayed
// data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import {
  ELEMENT, Session, click, createFirstVault, heading, killSame, listHeading, pidsOf, procInfo, retype, screenshot, type, waitFor,
} from './driver.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
const PASSWORD = 'harbour-lantern-quantum-48-violet';
// Key derivations take seconds on a loaded machine, and the pairing takes several of them on each side.
const SLOW = 120_000;

// Starts the relay on a free port of 127.0.0.1 and answers its address.
async function startRelay(t) {
  const relay = spawn('node', [`${root}/tools/relay/main.mjs`, '--port', '0', '--host', '127.0.0.1', '--quiet'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  t.after(() => relay.kill());
  const lines = createInterface({ input: relay.stdout });
  for await (const line of lines) {
    const found = /^listening on (ws:\/\/127\.0\.0\.1:\d+)/.exec(line);
    if (found) return found[1];
  }
  throw new Error('the relay ended before it listened');
}

// One device: the program on a session bus and keyring of its own, with home and XDG folders of its own inside this
// run's folder (scripts/with-keyring makes them), as another user's desktop would have. On the shared bus the second
// program would find the first one's single-instance name and hand its start to it.
async function startDevice(t, name) {
  const dir = `${process.env.CORVANE_TMP}/device-${name}`;
  mkdirSync(dir, { recursive: true });
  // Without the accessibility bridge: both sessions share one X screen, whose accessibility bus is the first
  // session's, and the second program's calls to it stall its main loop until they time out.
  const env = { ...english, TMPDIR: dir, NO_AT_BRIDGE: '1' };
  const s = await Session.start([], env, undefined, [`${root}/scripts/with-keyring`]);
  t.after(async () => {
    // Listed before the driver goes: its children lose their parent with it.
    const procs = s.processes();
    await s.stop().catch(() => {});
    killSame(procs);
    await waitFor(`device ${name} gone`, () => procs.every((p) => procInfo(p.pid)?.start !== p.start), 30000);
  });
  return s;
}

const named = (s, label) =>
  s.execute(`return document.querySelector('button[aria-label="' + CSS.escape(arguments[0]) + '"]');`, [label]);

async function clickNamed(s, label) {
  const el = await waitFor(`button named ${label}`, () => named(s, label));
  await s.cmd('POST', `/element/${el[ELEMENT]}/click`, {});
}

// The symbols and digits of the short authentication string, as a user reads them off the screen.
const shownSas = (s) =>
  s.execute(`
    const hint = [...document.querySelectorAll('p')].find((p) => p.textContent.startsWith('Older version on the other device?'));
    if (!hint) return null;
    const symbols = [...hint.parentElement.querySelectorAll('li')].map((li) => li.innerText.replace(/\\s+/g, ' ').trim());
    return { symbols, digits: hint.querySelector('span').textContent.trim() };`);

// What the page's policy lets a socket reach: 'open', 'error' (let through, nobody answered) or 'refused'.
const socketOutcome = (s, url) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
     let refused = false;
     const seen = (e) => { if (e.violatedDirective.startsWith('connect-src')) refused = true; };
     document.addEventListener('securitypolicyviolation', seen);
     const finish = (how) => { document.removeEventListener('securitypolicyviolation', seen); done(refused ? 'refused' : how); };
     let socket;
     try { socket = new WebSocket(arguments[0]); } catch { refused = true; finish('refused'); return; }
     socket.onopen = () => { socket.close(); finish('open'); };
     socket.onerror = () => finish('error');`,
    [url],
  );

const listed = (s, name) =>
  s.execute(`return [...document.querySelectorAll('button[aria-label]')].some((b) => b.getAttribute('aria-label') === 'Open ' + arguments[0]);`, [
    name,
  ]);

test('a second device joins over the relay, approved by its symbols, and receives a new login', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const relay = await startRelay(t);
  const port = new URL(relay).port;
  const [a, b] = await Promise.all([startDevice(t, 'a'), startDevice(t, 'b')]);
  // Side by side, as on two screens, so one picture of the screen shows both.
  await a.cmd('POST', '/window/rect', { x: 0, y: 0 });
  await b.cmd('POST', '/window/rect', { x: 620, y: 0 });

  // Two programs of their own, each in its own home.
  const programs = pidsOf('corvane-desktop');
  assert.equal(programs.length, 2, 'each device runs its own program');

  await Promise.all([
    createFirstVault(a, PASSWORD),
    waitFor('welcome on the second device', () => heading(b, 'Welcome to Corvane'), 30000),
  ]);

  // The page policy: plain ws: reaches a relay on this computer only.
  for (const [url, allowed] of [
    [relay, ['open']],
    [`ws://localhost:${port}`, ['open', 'error']],
    // The web view's policy parser drops a source with an IPv6 literal, so the policy cannot let [::1] through.
    [`ws://[::1]:${port}`, ['refused']],
    [`ws://127.0.0.2:${port}`, ['refused']],
  ]) {
    const outcome = await socketOutcome(a, url);
    assert.ok(allowed.includes(outcome), `${url}: ${outcome}`);
  }

  // Device A: Settings -> Sync, the local relay under "Advanced", then "Add a device" with the master password.
  await clickNamed(a, 'Settings');
  await click(a, 'Sync');
  await waitFor('device sync section', () => heading(a, 'Device sync'));
  await click(a, 'Advanced');
  await retype(a, 'Nostr relay URL', relay);
  await click(a, 'Add a device');
  await waitFor('password confirmation', () => heading(a, "Confirm it's you"));
  await type(a, 'Master password', PASSWORD);
  await click(a, 'Continue');
  const code = await waitFor(
    'pairing code',
    () => a.execute(`return document.querySelector('input[aria-label="Pairing code"]')?.value || null;`),
    SLOW,
  );
  assert.match(code, /^corvane-pair-1\./);

  // Device B: first run, "Join a device", the code as read off A's screen and the shared master password.
  await click(b, 'Create your vault');
  await click(b, 'Join a device');
  await type(b, 'Pairing code', code);
  await type(b, 'Master password', PASSWORD);
  await click(b, 'Join vault');

  await waitFor('symbols on the joining device', () => heading(b, 'Check this matches'), SLOW);
  await waitFor('approval on the inviting device', () => heading(a, 'Is this your device?'), SLOW);
  const [onA, onB] = await Promise.all([shownSas(a), shownSas(b)]);
  assert.ok(onA && onA.symbols.length > 0 && /\d/.test(onA.digits), JSON.stringify(onA));
  assert.deepEqual(onB, onA);
  // The approval on A (left) beside the joining B (right).
  screenshot('sync-sas-approval');

  await click(a, 'They match, approve');
  await waitFor('the joined vault unlocked on the second device', () => listHeading(b), SLOW);
  assert.deepEqual(await b.invoke('crypto_is_locked'), { ok: false });
  await waitFor('two devices listed on the first', () => a.execute(`return document.body.innerText.includes('Synced · 2 devices');`), SLOW);

  // A new login on A, through the list's "Add New" menu.
  await clickNamed(a, 'Go to vault');
  await waitFor('list on the first device', () => listHeading(a), 30000);
  await clickNamed(a, 'Add New');
  const login = await waitFor('login in the menu', () =>
    a.execute(`return [...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent.startsWith('Login')) ?? null;`),
  );
  await a.cmd('POST', `/element/${login[ELEMENT]}/click`, {});
  await waitFor('login form', () => heading(a, 'New Login'));
  await type(a, 'Name', 'Relayed Harbour');
  await type(a, 'Username or email', 'harbour@example.org');
  await type(a, 'Password', 'quarry-ember-lattice-7139');
  await click(a, 'Save Login');
  await waitFor('the login on the first device', () => listed(a, 'Relayed Harbour'), 30000);

  await waitFor('the login on the second device', () => listed(b, 'Relayed Harbour'), SLOW);
  await waitFor('the count on the second device', () => heading(b, 'Items (1)'), 30000);
  screenshot('sync-received-login');
  // Opened on B, it carries what was typed on A.
  await clickNamed(b, 'Open Relayed Harbour');
  await waitFor('the login opened on the second device', () =>
    b.execute(`return document.body.innerText.includes('harbour@example.org');`),
  );
  assert.equal(await listHeading(b), false, 'the entry is open, not the list');
});
