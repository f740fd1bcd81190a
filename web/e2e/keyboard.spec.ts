// The screens with the keyboard alone: menus, suggestions, focus on open and close, and the list's arrow keys.
import type { Page } from '@playwright/test';
import type { EntryData } from '../src/core/vault/vault-engine';
import { expect, test } from './fixtures';
import { addEntries } from './seed';
import { createFirstVault, focusedName, tabTo, UNLOCKED } from './steps';

const PASSWORD = 'keyboard only, all the way';

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
// Key derivations on a shared machine.
test.describe.configure({ timeout: 180_000 });
const SLOW = { timeout: 60_000 };

const note = (name: string): EntryData => ({ type: 'note', name, notes: `${name} text` });

async function relock(page: Page) {
  await page.getByRole('button', { name: 'Lock vault' }).click();
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible(SLOW);
}

const addNew = (page: Page) => page.getByRole('button', { name: 'Add New' });
const menu = (page: Page) => page.getByRole('menu', { name: 'Add New' });
const item = (page: Page, name: RegExp) => menu(page).getByRole('menuitem', { name });

test('"Add New" is a menu of the keyboard: arrows, Home/End, type-ahead, Escape and Tab', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await page.keyboard.press('Escape');
  await tabTo(page, addNew(page));
  await page.keyboard.press('Enter');
  await expect(item(page, /^Login/)).toBeFocused();
  // In the page right after its trigger, so the focus order runs through it there.
  expect(await addNew(page).evaluate((b) => b.nextElementSibling?.getAttribute('role'))).toBe('menu');

  const steps: [string, RegExp][] = [
    ['ArrowDown', /^Payment card/],
    ['End', /^SSH key/],
    ['ArrowDown', /^Login/],
    ['ArrowUp', /^SSH key/],
    ['Home', /^Login/],
    ['s', /^Secure note/],
    // The same letter again cycles through the items starting with it.
    ['s', /^SSH key/],
    ['s', /^Secure note/],
  ];
  for (const [key, name] of steps) {
    await page.keyboard.press(key);
    await expect(item(page, name), `after ${key}`).toBeFocused();
  }

  await page.keyboard.press('Escape');
  await expect(menu(page)).toBeHidden();
  await expect(addNew(page)).toBeFocused();

  // Tab leaves the menu for what follows its trigger, closing it; Shift+Tab comes back to the trigger.
  await page.keyboard.press('Enter');
  await expect(item(page, /^Login/)).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(menu(page)).toBeHidden();
  const after = await focusedName(page);
  expect(after).not.toBeNull();
  expect(after).not.toMatch(/^(Add New|Login|Payment card|Secure note|SSH key)/);
  await page.keyboard.press('Shift+Tab');
  await expect(addNew(page)).toBeFocused();

  // Enter on an item opens its form with the focus on the form's first field.
  await page.keyboard.press('Enter');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { name: 'New SSH key' })).toBeVisible();
  await expect(page.getByLabel('Name', { exact: true })).toBeFocused();
});

test('a login made by keyboard: first field focused, added rows focused, Enter saves, its row focused', async ({
  page,
}) => {
  await createFirstVault(page, PASSWORD);
  await tabTo(page, addNew(page));
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { name: 'New Login' })).toBeVisible();
  await expect(page.getByLabel('Name', { exact: true })).toBeFocused();
  await page.keyboard.type('Keyboard bank');

  await tabTo(page, page.getByRole('button', { name: 'Add URL' }));
  await page.keyboard.press('Enter');
  const urls = page.getByLabel('Website URL', { exact: true });
  await expect(urls.last()).toBeFocused();
  await page.keyboard.type('https://bank.example');

  await tabTo(page, page.getByRole('button', { name: 'Add field' }));
  await page.keyboard.press('Enter');
  await expect(page.getByLabel('Field name', { exact: true })).toBeFocused();
  await page.keyboard.type('Branch');

  // A dialog closed with Escape gives the focus back to the button that opened it.
  const generate = page.getByRole('button', { name: 'Generate strong password' });
  await tabTo(page, generate, { back: true });
  await page.keyboard.press('Enter');
  await expect(page.getByRole('dialog')).toBeVisible();
  await expect(page.getByRole('dialog').locator(':focus')).toHaveCount(1);
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toBeHidden();
  await expect(generate).toBeFocused();

  await tabTo(page, page.getByLabel('Password', { exact: true }), { back: true });
  await page.keyboard.type('s3cret-by-keys');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { name: 'Items (1)' })).toBeVisible(SLOW);
  await expect(page.getByRole('button', { name: 'Open Keyboard bank' })).toBeFocused();
});

test('the list is one Tab stop with arrow keys, Home/End, type-ahead and Enter', async ({ page, runner }) => {
  await createFirstVault(page, PASSWORD);
  await addEntries(runner, ['Alpha', 'Bravo', 'Charlie', 'Delta', 'Echo'].map(note));
  await relock(page);
  const list = page.getByRole('list', { name: 'Items' });
  const row = (name: string) => list.getByRole('button', { name: `Open ${name}` });

  expect(await list.evaluate((ul) => [...ul.querySelectorAll('[tabindex="0"], input, a[href]')].length)).toBe(1);
  const tabs = await tabTo(page, row('Alpha'));
  expect(tabs).toBeGreaterThan(0);

  const steps: [string, string][] = [
    ['ArrowDown', 'Bravo'],
    ['ArrowDown', 'Charlie'],
    ['End', 'Echo'],
    ['ArrowDown', 'Echo'],
    ['ArrowUp', 'Delta'],
    ['Home', 'Alpha'],
    ['c', 'Charlie'],
  ];
  for (const [key, name] of steps) {
    await page.keyboard.press(key);
    await expect(row(name), `after ${key}`).toBeFocused();
    expect(await list.evaluate((ul) => ul.querySelectorAll('[tabindex="0"]').length)).toBe(1);
  }
  // The row's own buttons are reached with the right arrow, not with Tab.
  await page.keyboard.press('ArrowRight');
  await expect(list.getByRole('button', { name: 'Copy' })).toBeFocused();
  await page.keyboard.press('ArrowRight');
  await expect(list.getByRole('button', { name: 'More options' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('menuitem', { name: 'Edit' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(list.getByRole('button', { name: 'More options' })).toBeFocused();
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await expect(row('Charlie')).toBeFocused();

  // One Tab leaves the list; Shift+Tab comes back to the row last used.
  await page.keyboard.press('Tab');
  expect(await list.evaluate((ul) => ul.contains(document.activeElement))).toBe(false);
  await page.keyboard.press('Shift+Tab');
  await expect(row('Charlie')).toBeFocused();

  // Deleted from its own menu, the row hands the focus to the one taking its place.
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await page.keyboard.press('End');
  await expect(page.getByRole('menuitem', { name: 'Delete' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(
    page.getByRole('group', { name: 'Delete this entry?' }).getByRole('button', { name: 'Cancel' }),
  ).toBeFocused();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { name: 'Items (4)' })).toBeVisible();
  await expect(row('Delta')).toBeFocused();

  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { name: 'Delta' })).toBeVisible();
});

test('search suggestions wait for typing and are a listbox that keeps the focus in the field', async ({
  page,
  runner,
}) => {
  await createFirstVault(page, PASSWORD);
  await addEntries(runner, [
    { ...note('Taxes'), tags: ['Finance'] },
    { ...note('Standup'), tags: ['work'] },
    note('Recipes'),
  ]);
  await relock(page);
  const search = page.getByRole('combobox', { name: 'Search vault' });
  const suggestions = page.getByRole('listbox', { name: 'Matching tags' });

  // Focusing the empty field covers nothing and adds no Tab stops: the next Tab is "Add New".
  await tabTo(page, search);
  await expect(suggestions).toBeHidden();
  await page.keyboard.press('Tab');
  await expect(addNew(page)).toBeFocused();
  await page.keyboard.press('Shift+Tab');
  await expect(search).toBeFocused();

  await page.keyboard.type('#');
  await expect(suggestions.getByRole('option')).toHaveText(['Finance', 'work']);
  await expect(search).not.toHaveAttribute('aria-activedescendant');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const work = suggestions.getByRole('option', { name: 'work' });
  await expect(work).toHaveAttribute('aria-selected', 'true');
  await expect(search).toHaveAttribute('aria-activedescendant', (await work.getAttribute('id'))!);
  await expect(search).toBeFocused();
  await page.keyboard.press('Home');
  await expect(suggestions.getByRole('option', { name: 'Finance' })).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('Enter');
  await expect(search).toHaveValue('#Finance ');
  await expect(search).toBeFocused();
  await expect(page.getByRole('heading', { name: 'Items (1)' })).toBeVisible();

  await page.keyboard.press('Control+a');
  await page.keyboard.type('#w');
  await expect(suggestions.getByRole('option')).toHaveText(['work']);
  await page.keyboard.press('Escape');
  await expect(suggestions).toBeHidden();
  await expect(search).toBeFocused();
});

test("the unlock screen's show-password button is in the Tab order", async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await page.getByRole('button', { name: 'Lock vault' }).click();
  const field = page.getByLabel('Master password');
  await expect(field).toBeFocused();
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: 'Show password' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(field).toHaveAttribute('type', 'text');
  await expect(page.getByRole('button', { name: 'Hide password' })).toBeFocused();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible(SLOW);
});
