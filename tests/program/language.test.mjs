import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Session, closeWindow, pidsOf, readLog, screenshot, trayClick, trayMenu, visibleWindows, waitFor,
} from './driver.mjs';

// LANGUAGE names what the user reads; LANG only the rest of the locale. Menus and pages must both follow it.
const frenchOverGerman = { LANG: 'de_DE.UTF-8', LANGUAGE: 'fr:en', LC_ALL: '', LC_MESSAGES: '' };

test('the menus and the pages speak the one language the environment chooses', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const s = await Session.start([], frenchOverGerman);
  t.after(async () => {
    await s.stop().catch(() => {});
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  await waitFor('main window', () => visibleWindows('Corvane').length === 1);

  await t.test('the native string tables chose French', async () => {
    const items = await waitFor('tray menu', () => trayMenu().length === 4 && trayMenu());
    assert.deepEqual(
      items.map((i) => i.label ?? i.type),
      ['Ouvrir Corvane', 'Accès rapide', 'separator', 'Quitter Corvane'],
    );
    assert.match(readLog(), /INFO corvane_desktop_lib::i18n: native strings: fr \(from fr\)/);
  });

  await t.test('the page is French too, and says so', async () => {
    await waitFor('French page', async () =>
      s.execute('return document.body.innerText.includes("Bienvenue dans Corvane")'),
    );
    assert.equal(await s.execute('return document.documentElement.lang'), 'fr');
    assert.match(await s.execute('return navigator.language'), /^fr/);
    screenshot('language-french-over-german');
  });

  await t.test('"Quick Access" while the vault is locked opens the vault window, not the panel', async () => {
    closeWindow(visibleWindows('Corvane')[0]);
    await waitFor('main hidden', () => visibleWindows('Corvane').length === 0);
    trayClick('Accès rapide');
    await waitFor('main shown', () => visibleWindows('Corvane').length === 1);
    assert.equal(visibleWindows('Corvane Quick Access').length, 0);
  });
});
