import { test } from 'node:test';
import { mkdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { ELEMENT, Session, click, createFirstVault, heading, pidsOf, screenshot, waitFor } from './driver.mjs';

const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
const tabs = [
  ['General', 'General'],
  ['Security', 'Security'],
  ['Backups', 'Import & backup'],
  ['Aliases', 'Alias provider'],
  ['Sync', 'Sync'],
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
