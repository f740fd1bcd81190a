import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { ELEMENT, Session, bin, click, clipboardText, field, heading, listHeading, pidsOf, screenshot, type, waitFor } from './driver.mjs';

// Icon buttons carry their name in aria-label only.
const named = (s, name) =>
  s.execute(`return document.querySelector('button[aria-label="' + CSS.escape(arguments[0]) + '"]');`, [name]);

test('a new user creates a first vault in the real program', async (t) => {
  const s = await Session.start();
  t.after(async () => {
    await s.stop();
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  await waitFor('welcome', () => heading(s, 'Welcome to Corvane'));
  screenshot('welcome');

  await click(s, 'Create your vault');
  await waitFor('setup form', () => heading(s, 'Set up your vault'));
  await type(s, 'Master password', 'violet-harbour-quantum-47-lantern');
  await type(s, 'Confirm master password', 'violet-harbour-quantum-47-lantern');
  await waitFor('strength meter', () => s.execute(`return document.body.innerText.includes('Strength');`), 30000);
  // The rating runs off the page's thread: this web view runs the estimator's module worker from the program's
  // scheme (were it refused, the page would quietly rate on its own thread again).
  const worker = readdirSync(`${bin}/../web-dist/assets`).find((f) => /^estimator\.worker-.*\.js$/.test(f));
  const rated = await s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const w = new Worker('/assets/' + arguments[0], { type: 'module' });
     w.onmessage = (e) => done(e.data);
     w.onerror = () => done('refused');
     w.postMessage({ id: 7, locale: 'en', password: 'password' });`,
    [worker],
  );
  assert.deepEqual(rated, { id: 7, score: 0 });
  await click(s, 'Create vault');

  await waitFor('recovery code', () => heading(s, 'Save your recovery code'), 30000);
  const code = await s.execute(
    `return [...document.querySelectorAll('*')].map((e) => e.textContent.trim()).find((t) => /^[0-9A-Z]{5}(-[0-9A-Z]{5}){5}$/.test(t)) ?? null;`,
  );
  assert.match(code, /^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}(-[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}){5}$/);
  screenshot('recovery-code');
  await click(s, "I've saved it, continue");

  await waitFor('unlocked vault', () => listHeading(s), 30000);
  screenshot('unlocked-vault');
  const vaults = readdirSync(`${process.env.XDG_DATA_HOME}/app.corvane.desktop/vaults`).filter((f) => f.endsWith('.vlt'));
  assert.equal(vaults.length, 1);
  assert.match(vaults[0], /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.vlt$/);
  assert.deepEqual((await s.invoke('crypto_is_locked')), { ok: false });
});

test('a login made through the form is in the list after a restart and unlock', async (t) => {
  const password = 'violet-harbour-quantum-47-lantern';
  const stopAll = async (s) => {
    await s.stop();
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
    await waitFor('program gone', () => pidsOf('corvane-desktop').length === 0);
  };
  const unlock = async (s) => {
    await waitFor('unlock screen', () => field(s, 'Master password'));
    await type(s, 'Master password', password);
    await click(s, 'Unlock Vault');
    await waitFor('unlocked vault', () => listHeading(s), 30000);
  };
  // A row of the list opens its entry: its button is named after it.
  const listed = (s, name) =>
    s.execute(`return [...document.querySelectorAll('button[aria-label]')].some((b) => b.getAttribute('aria-label') === 'Open ' + arguments[0]);`, [
      name,
    ]);

  let s = await Session.start();
  t.after(async () => {
    await s.stop().catch(() => {});
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  await unlock(s);
  // The route the program's own `navigate` event opens; the list's "Add New" menu leads there too.
  await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/vault/new/login' })); return 1;`);
  await waitFor('login form', () => heading(s, 'New Login'));
  await type(s, 'Name', 'Harbour mail');
  await type(s, 'Username or email', 'ann@harbour.example');
  await type(s, 'Password', 'tide-lantern-93');
  screenshot('login-form');
  await click(s, 'Save Login');
  await waitFor('the new login in the list', () => listed(s, 'Harbour mail'), 30000);

  await stopAll(s);
  s = await Session.start();
  await unlock(s);
  await waitFor('the login after the restart', () => listed(s, 'Harbour mail'));
  screenshot('login-after-restart');

  // Its password reaches the real clipboard, which the program clears again after the preference's delay (the
  // shortest choice is the default, 30 seconds).
  const open = await waitFor('the row', () => named(s, 'Open Harbour mail'));
  await s.cmd('POST', `/element/${open[ELEMENT]}/click`, {});
  await waitFor('the login', () => heading(s, 'Harbour mail'));
  const copy = await waitFor('the copy button', () => named(s, 'Copy password'));
  const copiedAt = Date.now();
  await s.cmd('POST', `/element/${copy[ELEMENT]}/click`, {});
  await waitFor('the password on the clipboard', () => clipboardText() === 'tide-lantern-93');
  screenshot('login-password-copied');
  await waitFor('the clipboard cleared', () => clipboardText() !== 'tide-lantern-93', 60000);
  assert.ok(Date.now() - copiedAt >= 29000, 'cleared before the delay');
});
