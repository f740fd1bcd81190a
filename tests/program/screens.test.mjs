import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { ELEMENT, Session, click, createFirstVault, field, heading, pidsOf, screenshot, type, waitFor } from './driver.mjs';

const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
const tabs = [
  ['General', 'General'],
  ['Security', 'Security'],
  ['Backups', 'Import & backup'],
  ['Aliases', 'Alias provider'],
  ['Sync', 'Browser extension'],
  ['About', 'About'],
];

const selectedTab = (s) =>
  s.execute(`return document.querySelector('nav[aria-label="Settings sections"] [aria-current="page"]')?.textContent.trim() ?? null;`);
// The X screen lags the page: let it paint twice and the window show it before the shot.
async function shoot(s, name) {
  await s.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(1)));`);
  await sleep(500);
  screenshot(name);
}

const importSources = (s) => s.execute(`return document.querySelector('ul[aria-label="Import sources"]') !== null;`);

test('every settings tab and the import wizard show in the real program', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const data = `${process.env.CORVANE_TMP}/screens-data`;
  mkdirSync(data, { recursive: true });
  const s = await Session.start([], { ...english, XDG_DATA_HOME: data });
  t.after(async () => {
    await s.stop().catch(() => {});
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  await createFirstVault(s, 'violet-harbour-quantum-47-lantern');

  await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/settings' })); return 1;`);
  for (const [tab, title] of tabs) {
    await click(s, tab);
    await waitFor(`${tab} tab selected`, async () => (await selectedTab(s)) === tab);
    await waitFor(`${tab} tab's heading "${title}"`, () => heading(s, title));
    await shoot(s, `settings-${tab.toLowerCase()}`);
  }

  await click(s, 'Backups');
  await click(s, 'Import');
  await waitFor('import wizard', () => heading(s, 'Import data'));
  await waitFor('its source list', () => importSources(s));
  await shoot(s, 'import-sources');
  const close = await waitFor('close button', () =>
    s.execute(`return document.querySelector('button[aria-label="Close import"]');`),
  );
  await s.cmd('POST', `/element/${close[ELEMENT]}/click`, {});
  await waitFor('wizard closed', async () => !(await importSources(s)) && !(await heading(s, 'Import data')));
});

const sectionText = (s) =>
  s.execute(`return document.querySelector('section[aria-label="Browser extension"]')?.textContent ?? null;`);

async function chooseTheme(s, mode) {
  await click(s, 'General');
  await waitFor('the theme select', () => field(s, 'Mode'));
  await s.execute(
    `const select = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === 'Mode').control;
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[0]);
     select.dispatchEvent(new Event('change', { bubbles: true }));
     return 1;`,
    [mode],
  );
  await waitFor(`the ${mode} theme`, () =>
    s.execute(`return document.documentElement.classList.contains('dark') === arguments[0];`, [mode === 'dark']),
  );
}

test('the browser extension section lists a paired browser and shows a pairing code, light and dark', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const data = `${process.env.CORVANE_TMP}/browsers-data`;
  mkdirSync(data, { recursive: true });
  const s = await Session.start([], { ...english, XDG_DATA_HOME: data });
  t.after(async () => {
    await s.stop().catch(() => {});
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  const password = 'violet-harbour-quantum-47-lantern';
  await createFirstVault(s, password);
  await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/settings' })); return 1;`);
  await click(s, 'Sync');
  await waitFor('the section', () => heading(s, 'Browser extension'));

  // A browser paired with this device's key (kept in the session's keyring) is listed.
  const { ok: desktopKey } = await s.invoke('pairing_public_key');
  assert.equal(desktopKey.length, 44);
  const browserKey = Buffer.alloc(32, 7).toString('base64');
  const peer = { publicKey: browserKey, label: 'Chromium on this desktop', pairedAt: Date.UTC(2026, 11, 1, 12) };
  writeFileSync(`${data}/app.corvane.desktop/pairing.json`, JSON.stringify({ publicKey: desktopKey, peers: [peer] }));

  for (const mode of ['light', 'dark']) {
    await chooseTheme(s, mode);
    await click(s, 'Sync');
    await waitFor('the paired browser', async () => (await sectionText(s))?.includes('Chromium on this desktopConnected Dec 1, 2026'));
    await shoot(s, `settings-browsers-${mode}`);
  }
  // No error line under the list: the key in the keyring matches the one the file records.
  assert.equal(await s.execute(`return document.querySelector('section[aria-label="Browser extension"] [role="alert"]');`), null);

  // A device-sync invite made for the browser never reaches a relay outside this machine.
  assert.deepEqual(await s.invoke('storage_set_meta', { key: 'sync.relay', value: 'wss://127.0.0.1:9/' }), { ok: null });
  await click(s, 'Connect');
  await type(s, 'Master password', password);
  await click(s, 'Continue');
  await waitFor('the pairing code', async () => /Expires in [23]:\d\d\./.test((await sectionText(s)) ?? ''));
  await shoot(s, 'settings-browsers-code-dark');
  await click(s, 'Cancel');
  await waitFor('the list again', async () => (await sectionText(s))?.includes('Connect a browser'));
});
