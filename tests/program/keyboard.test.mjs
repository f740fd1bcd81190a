// A login added with the keyboard alone in the real program: Tab to "Add New", arrows to Login, type a name and a
// password, Enter saves, and the new row has the focus. Light and dark, English and German, with screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, createFirstVault, pidsOf, screenshot, stopProgram, waitFor } from './driver.mjs';

const PASSWORD = 'violet-harbour-quantum-47-lantern';
const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
const german = { LANGUAGE: 'de', LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8' };

// The texts each step finds, as the catalogs have them.
const TEXTS = {
  en: { addNew: 'Add New', login: 'Login', card: 'Payment card', name: 'Name', password: 'Password', mode: 'Mode', items: /^Items \(\d+\)$/, open: (n) => `Open ${n}` },
  de: { addNew: 'Neu', login: 'Anmeldung', card: 'Zahlungskarte', name: 'Name', password: 'Passwort', mode: 'Modus', items: /^Einträge \(\d+\)$/, open: (n) => `${n} öffnen` },
};

// WebDriver key values.
const KEY = { Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C', ArrowDown: '\uE015', ArrowUp: '\uE013', Shift: '\uE008' };

async function keys(s, list, shift = false) {
  const actions = [];
  if (shift) actions.push({ type: 'keyDown', value: KEY.Shift });
  for (const k of list) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  if (shift) actions.push({ type: 'keyUp', value: KEY.Shift });
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}
const press = (s, key, shift = false) => keys(s, [KEY[key]], shift);
const typeText = (s, text) => keys(s, [...text]);

// The focused element as a person would name it: role, then label (aria-label, <label>) or text.
const active = (s) =>
  s.execute(`const el = document.activeElement;
    if (!el || el === document.body) return { role: 'body', name: '' };
    const label = el.getAttribute('aria-label') || el.labels?.[0]?.textContent?.trim() || (el.textContent ?? '').trim();
    return { role: el.getAttribute('role') || el.tagName.toLowerCase(), name: label, type: el.type ?? '',
             popup: el.getAttribute('aria-haspopup'), menuNext: el.nextElementSibling?.getAttribute('role') ?? null };`);

async function expectActive(s, what, check) {
  const el = await waitFor(`focus on ${what}`, async () => {
    const now = await active(s);
    return check(now) ? now : false;
  }, 10000).catch(async (e) => {
    throw new Error(`${e.message}; focus is on ${JSON.stringify(await active(s))}`);
  });
  return el;
}

/** Presses Tab (or Shift+Tab) until `check` holds for the focused element; every stop on the way is recorded. */
async function tabUntil(s, what, check, shift = false, max = 40) {
  const stops = [];
  for (let i = 0; i <= max; i++) {
    const now = await active(s);
    stops.push(now.name);
    if (check(now)) return stops;
    await press(s, 'Tab', shift);
  }
  throw new Error(`Tab never reached ${what}; stops: ${stops.join(' | ')}`);
}

async function shoot(s, name) {
  await s.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(1)));`);
  await sleep(500);
  screenshot(name);
}

const heading = (s, pattern) =>
  s.execute(`return [...document.querySelectorAll('h1,h2')].map((h) => h.textContent.trim());`).then((all) =>
    all.some((h) => (pattern instanceof RegExp ? pattern.test(h) : h === pattern)),
  );

async function setTheme(s, texts, mode) {
  await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/settings' })); return 1;`);
  await waitFor('the theme select', () =>
    s.execute(`return [...document.querySelectorAll('label')].some((l) => l.textContent.trim() === arguments[0] && l.control);`, [texts.mode]),
  );
  await s.execute(
    `const select = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === arguments[0]).control;
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[1]);
     select.dispatchEvent(new Event('change', { bubbles: true }));
     return 1;`,
    [texts.mode, mode],
  );
  await waitFor(`the ${mode} theme`, () =>
    s.execute(`return document.documentElement.classList.contains('dark') === arguments[0];`, [mode === 'dark']),
  );
  await s.execute(`window.__corvaneEvent('navigate', JSON.stringify({ href: '/vault' })); return 1;`);
  await waitFor('the list', () => heading(s, texts.items));
  // Nothing focused yet on the fresh list: the keyboard starts from the top of the page.
  await s.execute(`document.activeElement?.blur(); return 1;`);
}

/** The keyboard path itself; `shot` names the screenshots. */
async function addLoginByKeyboard(s, texts, name, password, shot) {
  const isAddNew = (el) => el.name === texts.addNew && el.popup === 'menu';
  const stops = await tabUntil(s, `"${texts.addNew}"`, isAddNew);
  assert.ok(stops.length > 1, 'the focus started outside "Add New"');
  const trigger = await active(s);
  assert.equal(trigger.menuNext, null, 'no menu is open yet');

  await press(s, 'Enter');
  await expectActive(s, `the menu's first item, "${texts.login}"`, (el) => el.role === 'menuitem' && el.name.startsWith(texts.login));
  // The open menu sits right after its trigger in the page.
  assert.equal(
    await s.execute(`return document.querySelector('[aria-haspopup="menu"][aria-expanded="true"]')?.nextElementSibling?.getAttribute('role') ?? null;`),
    'menu',
  );
  await press(s, 'ArrowDown');
  await expectActive(s, `"${texts.card}"`, (el) => el.role === 'menuitem' && el.name.startsWith(texts.card));
  await shoot(s, `${shot}-menu`);
  await press(s, 'ArrowUp');
  await expectActive(s, `"${texts.login}" again`, (el) => el.role === 'menuitem' && el.name.startsWith(texts.login));

  await press(s, 'Enter');
  await expectActive(s, `the form's "${texts.name}" field`, (el) => el.role === 'input' && el.name === texts.name);
  await typeText(s, name);
  await tabUntil(s, `"${texts.password}"`, (el) => el.role === 'input' && el.name === texts.password && el.type === 'password');
  await typeText(s, password);
  assert.equal(
    await s.execute(`return document.activeElement.value;`),
    password,
    'the typed password is in the field',
  );
  await press(s, 'Enter');
  await waitFor('the list again', () => heading(s, texts.items), 30000);
  await expectActive(s, `the new row "${texts.open(name)}"`, (el) => el.role === 'button' && el.name === texts.open(name));
  await shoot(s, `${shot}-row`);
}

test('a login is added with the keyboard alone, light and dark, English and German', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const data = `${process.env.CORVANE_TMP}/keyboard-data`;
  mkdirSync(data, { recursive: true });
  const env = { XDG_DATA_HOME: data };
  let s = await Session.start([], { ...english, ...env });
  t.after(async () => {
    await s.stop().catch(() => {});
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  await createFirstVault(s, PASSWORD);
  await setTheme(s, TEXTS.en, 'light');
  await addLoginByKeyboard(s, TEXTS.en, 'Keyboard bank', 'typed-by-keys-1', 'keyboard-en-light');
  await setTheme(s, TEXTS.en, 'dark');
  await addLoginByKeyboard(s, TEXTS.en, 'Keyboard mail', 'typed-by-keys-2', 'keyboard-en-dark');
  await stopProgram(s);

  // German, on the same vault: the unlock field has the focus, so the password is typed straight in.
  s = await Session.start([], { ...german, ...env });
  await waitFor('the unlock field', async () => (await active(s)).type === 'password', 30000);
  await typeText(s, PASSWORD);
  await press(s, 'Enter');
  await waitFor('the unlocked list', () => heading(s, TEXTS.de.items), 30000);
  await setTheme(s, TEXTS.de, 'dark');
  await addLoginByKeyboard(s, TEXTS.de, 'Tastatur Bank', 'getippt-3', 'keyboard-de-dark');
  await setTheme(s, TEXTS.de, 'light');
  await addLoginByKeyboard(s, TEXTS.de, 'Tastatur Post', 'getippt-4', 'keyboard-de-light');
  assert.ok(await heading(s, 'Einträge (4)'), 'all four logins are in the list');
});
