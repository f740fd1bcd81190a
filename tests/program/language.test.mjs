import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  ELEMENT, Session, closeWindow, createFirstVault, lockVault, pidsOf, readLog, screenshot, trayClick, trayMenu, visibleWindows, waitFor,
  stopProgram,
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

// Chooses `value` in the settings' language select, as the user does.
async function chooseLanguage(s, value) {
  await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/settings?tab=general' })); return 1;`);
  await waitFor('the language select', () =>
    s.execute(
      `return [...document.querySelectorAll('select')].some((x) => [...x.options].some((o) => o.value === 'pt-BR'));`,
    ),
  );
  await s.execute(
    `const select = [...document.querySelectorAll('select')].find((x) => [...x.options].some((o) => o.value === 'pt-BR'));
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[0]);
     select.dispatchEvent(new Event('change', { bubbles: true }));
     return 1;`,
    [value],
  );
}

// The menu bar as the program built it last, read back from its widgets and logged: "Title: item, ... | ...".
const lastMenuBar = () => [...readLog().matchAll(/menu bar in ([\w-]+): (.*)/g)].at(-1)?.slice(1) ?? [];
const menuBarCount = () => [...readLog().matchAll(/menu bar in /g)].length;
const trayLabels = () => trayMenu().map((i) => i.label ?? i.type);

const spoken = {
  de: {
    bar: 'Corvane: Über Corvane, Nach Updates suchen…, Corvane ausblenden, Corvane beenden | Bearbeiten: Widerrufen, Wiederholen, Ausschneiden, Kopieren, Einsetzen, Alles auswählen | Fenster: Im Dock ablegen, Zoomen, Schließen',
    tray: ['Corvane öffnen', 'Schnellzugriff', 'separator', 'Corvane beenden'],
  },
  en: {
    bar: 'Corvane: About Corvane, Check for Updates…, Hide Corvane, Quit Corvane | Edit: Undo, Redo, Cut, Copy, Paste, Select All | Window: Minimize, Zoom, Close',
    tray: ['Open Corvane', 'Quick Access', 'separator', 'Quit Corvane'],
  },
};

// Opens the menu bar's second menu (Edit) with a click on its title, shoots it, and closes it again. There is no
// window manager here to give the window focus for F10.
async function shootOpenMenu(name) {
  const [win] = visibleWindows('Corvane');
  execFileSync('xdotool', ['mousemove', '--window', win, '95', '12', 'click', '1']);
  await sleep(700);
  screenshot(name);
  execFileSync('xdotool', ['key', 'Escape']);
  await sleep(200);
}

test('the menus and the tray switch language with the settings at once, and keep it after a restart', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const data = `${process.env.CORVANE_TMP}/language-data`;
  mkdirSync(data, { recursive: true });
  const env = { LANGUAGE: '', LC_ALL: 'C.UTF-8', XDG_DATA_HOME: data };
  let s = await Session.start([], env);
  t.after(async () => {
    await s.stop().catch(() => {});
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  await createFirstVault(s, 'violet-harbour-quantum-47-lantern');
  assert.deepEqual(lastMenuBar(), ['en', spoken.en.bar]);
  assert.deepEqual(await waitFor('tray menu', () => trayMenu().length === 4 && trayLabels()), spoken.en.tray);
  const quickShortcut = trayMenu()[1].shortcut;
  assert.ok(quickShortcut, 'the quick item shows its shortcut');
  await shootOpenMenu('menu-language-en');

  await t.test('German in the settings: the menu bar and the tray follow without a restart', async () => {
    const before = menuBarCount();
    await chooseLanguage(s, 'de');
    await waitFor('German pages', () => s.execute(`return document.documentElement.lang === 'de';`));
    await waitFor('the menu bar rebuilt', () => menuBarCount() > before);
    assert.deepEqual(lastMenuBar(), ['de', spoken.de.bar]);
    assert.deepEqual(await waitFor('German tray', () => trayLabels()[0] === 'Corvane öffnen' && trayLabels()), spoken.de.tray);
    assert.equal(trayMenu()[1].shortcut, quickShortcut, 'the shortcut stays');
    await shootOpenMenu('menu-language-de');
    // The tray's items still act: "Quick Access" reaches the panel of the unlocked vault.
    trayClick('Schnellzugriff');
    await waitFor('panel shown', () => visibleWindows('Corvane Quick Access').length === 1);
  });

  await t.test('a lock keeps German: the pages loaded again in a fresh process speak it', async () => {
    await lockVault(s, 'Tresor sperren');
    assert.equal(await s.execute(`return new URLSearchParams(location.search).has('renewed');`), true, 'a fresh page');
    assert.equal(await s.execute(`return document.documentElement.lang;`), 'de');
  });

  await t.test('the choice holds after a restart, from the first menu on', async () => {
    await stopProgram(s);
    const chosenAtStart = () => [...readLog().matchAll(/native strings: de \(chosen in the settings\)/g)].length;
    const seen = chosenAtStart();
    const bars = menuBarCount();
    s = await Session.start([], env);
    await waitFor('the first menu bar', () => menuBarCount() > bars);
    assert.deepEqual(lastMenuBar(), ['de', spoken.de.bar]);
    assert.equal(chosenAtStart(), seen + 1, 'read from what was kept, before any page spoke');
    assert.deepEqual(await waitFor('tray menu', () => trayMenu().length === 4 && trayLabels()), spoken.de.tray);
  });

  await t.test('back to English: both follow again', async () => {
    // The unlock screen speaks German now: the password goes in by the field's type, Enter unlocks.
    const input = await waitFor('unlock screen', () => s.execute(`return document.querySelector('input[type=password]');`), 30000);
    await s.cmd('POST', `/element/${input[ELEMENT]}/value`, { text: 'violet-harbour-quantum-47-lantern\uE007' });
    await waitFor('unlocked', () => s.execute(`return document.querySelector('input[type=password]') === null;`), 30000);
    const before = menuBarCount();
    await chooseLanguage(s, 'en');
    await waitFor('the menu bar rebuilt', () => menuBarCount() > before);
    assert.deepEqual(lastMenuBar(), ['en', spoken.en.bar]);
    assert.deepEqual(await waitFor('English tray', () => trayLabels()[0] === 'Open Corvane' && trayLabels()), spoken.en.tray);
    // "Match system" again: nothing is kept for the next start (the system here speaks English too).
    await chooseLanguage(s, 'system');
    await waitFor('nothing kept', () => !existsSync(`${process.env.XDG_CONFIG_HOME}/app.corvane.desktop/language`));
  });
});
