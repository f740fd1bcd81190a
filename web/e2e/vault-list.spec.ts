import type { Page } from '@playwright/test';
import type { EntryData } from '../src/core/vault/vault-engine';
import { expect, test } from './fixtures';
import { shoot } from './screens';
import { addEntries } from './seed';

const PASSWORD = 'a long enough first passphrase';
const UNLOCK_TITLE = 'Enter your master password to unlock your vault';

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
// Key derivations and a thousand decryptions on a shared machine.
test.setTimeout(240_000);
const SLOW = { timeout: 60_000 };

// The system clipboard is the machine's edge: the test host has none, so copies land in the page's own stand-in.
// `window.__clipboardFails` makes the next copies fail the way a missing clipboard does.
async function fakeClipboard(page: Page) {
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, unknown>;
    let inner = w.__corvaneHost as ((cmd: string, args: string) => Promise<string>) | undefined;
    const wrapper = async (cmd: string, args: string) => {
      if (cmd === 'plugin:clipboard|write_text' && !w.__clipboardFails) {
        w.__clipboardText = (JSON.parse(args) as { text: string }).text;
        return '{"ok":null}';
      }
      return inner!(cmd, args);
    };
    Object.defineProperty(window, '__corvaneHost', {
      configurable: true,
      get: () => (inner ? wrapper : undefined),
      set: (value) => {
        inner = value as typeof inner;
      },
    });
  });
}

async function createVault(page: Page, password = PASSWORD) {
  await page.getByLabel('Master password', { exact: true }).fill(password);
  await page.getByLabel('Confirm master password').fill(password);
  await page.getByRole('button', { name: 'Create vault' }).click();
  await page.getByRole('button', { name: "I've saved it, continue" }).click(SLOW);
  await expect(page.getByRole('heading', { name: /^Items \(\d+\)$/ })).toBeVisible(SLOW);
}

async function firstVault(page: Page) {
  await page.goto('/');
  await page.getByRole('button', { name: 'Create your vault' }).click();
  await createVault(page);
}

async function relock(page: Page, password = PASSWORD) {
  await page.getByRole('button', { name: 'Lock vault' }).click();
  await expect(page.getByRole('heading', { name: UNLOCK_TITLE })).toBeVisible();
  await page.getByLabel('Master password').fill(password);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByRole('heading', { name: /^Items \(\d+\)$/ })).toBeVisible(SLOW);
}

const login = (name: string, more: Partial<Extract<EntryData, { type: 'login' }>> = {}): EntryData => ({
  type: 'login',
  name,
  urls: [`https://${name.toLowerCase().replaceAll(' ', '-')}.example.com`],
  username: `${name.toLowerCase().replaceAll(' ', '.')}@example.com`,
  password: `pw-${name}`,
  ...more,
});

/** A thousand entries: mostly logins, every tenth a note, every 25th a card, every 50th tagged Finance. */
function manyEntries(): EntryData[] {
  return Array.from({ length: 1000 }, (_, i): EntryData => {
    const name = `Site ${String(i).padStart(4, '0')}`;
    const tags = i % 50 === 0 ? ['Finance'] : i % 7 === 0 ? ['work'] : undefined;
    if (i % 10 === 5) return { type: 'note', name, notes: `Note ${i}`, ...(tags ? { tags } : {}) };
    if (i % 25 === 3)
      return {
        type: 'card',
        name,
        cardholderName: 'Ann',
        number: `411111111111${9000 + i}`,
        expMonth: '01',
        expYear: '30',
        cvv: '123',
      };
    return login(name, tags ? { tags } : {});
  });
}

const list = (page: Page) => page.getByRole('list', { name: 'Items' });
const header = (page: Page) => page.getByRole('heading', { name: /^Items \(\d+\)$/ });
const rowNames = (page: Page) =>
  list(page)
    .getByRole('button', { name: /^Open / })
    .evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')!.slice('Open '.length)));

test('a thousand entries: few rows rendered, search, chips, #tags and sort', async ({ page, runner }) => {
  await firstVault(page);
  await addEntries(runner, manyEntries());
  await relock(page);

  await expect(header(page)).toHaveText('Items (1000)');
  const rendered = () => list(page).locator(':scope > li').count();
  expect(await rendered()).toBeLessThan(60);
  expect((await rowNames(page))[0]).toBe('Site 0000');
  // At the bottom, the last entry is there and still only a window of rows.
  await page.locator('ul[aria-label="Items"]').evaluate((ul) => ul.parentElement!.scrollTo(0, 1e9));
  await expect(list(page).getByRole('button', { name: 'Open Site 0999' })).toBeVisible();
  expect(await rendered()).toBeLessThan(60);

  const searchField = page.getByRole('searchbox', { name: 'Search vault' });
  // Each word is looked for on its own: Site 0099 and Site 0990 to 0999.
  await searchField.fill('099 site');
  await expect(header(page)).toHaveText('Items (11)');
  // A card number beyond its last four digits is not searchable; the last four are.
  await searchField.fill('411111111111');
  await expect(header(page)).toHaveText('Items (0)');
  await expect(page.getByText('No items found matching your search.')).toBeVisible();
  await searchField.fill('9503');
  await expect(header(page)).toHaveText('Items (1)');

  await searchField.fill('#fin');
  await expect(page.getByRole('menu', { name: 'Matching tags' }).getByRole('menuitem')).toHaveText(['Finance']);
  await page.getByRole('menuitem', { name: 'Finance' }).click();
  await expect(searchField).toHaveValue('#Finance ');
  await expect(searchField).toBeFocused();
  await expect(header(page)).toHaveText('Items (20)');
  await searchField.fill('#wo site 00');
  await expect(header(page)).toHaveText('Items (13)');

  // An empty field offers every tag until Escape closes the menu.
  await searchField.fill('');
  await expect(page.getByRole('menu', { name: 'Matching tags' }).getByRole('menuitem')).toHaveText(['Finance', 'work']);
  await searchField.press('Escape');
  await expect(page.getByRole('menu', { name: 'Matching tags' })).toBeHidden();
  const typeGroup = page.getByRole('group', { name: 'Filter by type' });
  await typeGroup.getByRole('button', { name: 'Notes' }).click();
  await expect(header(page)).toHaveText('Items (100)');
  await expect(typeGroup.getByRole('button', { name: 'Notes' })).toHaveAttribute('aria-pressed', 'true');
  await typeGroup.getByRole('button', { name: 'Cards' }).click();
  await expect(header(page)).toHaveText('Items (40)');
  await typeGroup.getByRole('button', { name: 'All' }).click();

  await page.getByRole('combobox', { name: 'Sort' }).selectOption({ label: 'Name Z-A' });
  await expect.poll(async () => (await rowNames(page))[0]).toBe('Site 0999');

  // Below 640 px the chips give way to a drop-down.
  await page.setViewportSize({ width: 420, height: 420 });
  await expect(typeGroup).toBeHidden();
  await page.getByRole('combobox', { name: 'Filter by type' }).selectOption({ label: 'Keys' });
  await expect(page.getByText('No items found matching your search.')).toBeVisible();
});
