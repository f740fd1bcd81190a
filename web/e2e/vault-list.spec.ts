import { stat } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import type { EntryData } from '../src/core/vault/vault-engine';
import { expect, test } from './fixtures';
import { shoot } from './screens';
import type { CommandRunner } from './host';
import { addEntries } from './seed';
import { failCommand, injectFaults } from './steps';

const PASSWORD = 'a long enough first passphrase';
const UNLOCK_TITLE = 'Enter your master password to unlock your vault';

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
// Key derivations and a thousand decryptions on a shared machine.
test.setTimeout(240_000);
const SLOW = { timeout: 60_000 };

async function createVault(page: Page, password = PASSWORD) {
  await page.getByLabel('Master password', { exact: true }).fill(password);
  await page.getByLabel('Confirm master password').fill(password);
  await page.getByRole('button', { name: 'Create vault' }).click();
  await page.getByRole('button', { name: "I've saved it, continue" }).click(SLOW);
  await expect(page.getByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeVisible(SLOW);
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
  await expect(page.getByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeVisible(SLOW);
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
const header = (page: Page) => page.getByRole('heading', { name: /^Items \([\d,]+\)$/ });
const rowNames = (page: Page) =>
  list(page)
    .getByRole('button', { name: /^Open / })
    .evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')!.slice('Open '.length)));

test('a thousand entries: few rows rendered, search, chips, #tags and sort', async ({ page, runner }) => {
  await firstVault(page);
  await addEntries(runner, manyEntries());
  await relock(page);

  await expect(header(page)).toHaveText('Items (1,000)');
  const rendered = () => list(page).locator(':scope > li').count();
  expect(await rendered()).toBeLessThan(60);
  expect((await rowNames(page))[0]).toBe('Site 0000');
  // At the bottom, the last entry is there and still only a window of rows.
  await page.locator('ul[aria-label="Items"]').evaluate((ul) => ul.parentElement!.scrollTo(0, 1e9));
  await expect(list(page).getByRole('button', { name: 'Open Site 0999' })).toBeVisible();
  expect(await rendered()).toBeLessThan(60);

  const searchField = page.getByRole('combobox', { name: 'Search vault' });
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

const PASSKEY = {
  credentialId: 'Y3JlZA==',
  rpId: 'example.com',
  userHandle: 'dQ==',
  alg: -7,
  publicKeyCose: 'pQ==',
  privateKey: 'cHJpdmF0ZQ==',
  signCount: 0,
  createdAt: 1,
};

function fewEntries(): EntryData[] {
  return [
    login('Alpha mail', { tags: ['work'], totp: 'JBSWY3DPEHPK3PXP' }),
    login('Beta bank', { tags: ['Finance'], passkeys: [PASSKEY, PASSKEY] }),
    login('Leaky forum', { breach: { leaked: true, checkedAt: 1 } }),
    { type: 'note', name: 'Gamma plans', notes: '\n  Trip to Lisbon  \nsecond line' },
    {
      type: 'card',
      name: 'Delta card',
      cardholderName: 'Ann',
      number: '4111 1111 1111 1111',
      expMonth: '01',
      expYear: '30',
      cvv: '123',
    },
    { type: 'ssh-key', name: 'Build box', publicKey: 'ssh-ed25519 AAAA', privateKey: 'KEY', keyType: 'ed25519' },
  ];
}

const row = (page: Page, name: string) =>
  list(page)
    .locator('li')
    .filter({ has: page.getByRole('button', { name: `Open ${name}` }) });
const checkbox = (page: Page, name: string) => page.getByRole('checkbox', { name: `Select ${name}` });

async function clipboardText(runner: CommandRunner): Promise<unknown> {
  return (JSON.parse(await runner.call('plugin:clipboard|read_text', '{}', 'main')) as { ok: unknown }).ok;
}

test('rows, copy, delete, and bulk tag, archive, restore, delete and export', async ({ page, runner }) => {
  await injectFaults(page);
  await firstVault(page);
  await addEntries(runner, fewEntries());
  await relock(page);
  await expect(header(page)).toHaveText('Items (6)');
  await expect(page.getByText('6Total Items')).toBeVisible();
  await expect(page.getByText('1At Risk')).toHaveCount(0);
  await expect(row(page, 'Gamma plans')).toContainText('Trip to Lisbon');
  await expect(row(page, 'Delta card')).toContainText('Visa •••• 1111');
  await expect(row(page, 'Build box')).toContainText('SSH key · ed25519');
  await expect(row(page, 'Beta bank').getByRole('img', { name: 'Holds 2 passkeys' })).toBeVisible();
  // The breach check is off by default, so no row says "Breached".
  await expect(page.getByText('Breached')).toHaveCount(0);
  await shoot(page, 'vault-list-rows');

  // A row opens its entry, whose tag chips open the list filtered by that tag.
  await list(page).getByRole('button', { name: 'Open Alpha mail' }).click();
  await page.getByRole('button', { name: 'Show everything tagged work' }).click();
  await expect(page.getByRole('combobox', { name: 'Search vault' })).toHaveValue('#work');
  await expect(header(page)).toHaveText('Items (1)');
  await page.getByRole('combobox', { name: 'Search vault' }).fill('');
  await page.getByRole('combobox', { name: 'Search vault' }).press('Escape');
  await expect(header(page)).toHaveText('Items (6)');

  // Copy from a row: the value goes to the clipboard and the entry counts as used.
  await row(page, 'Beta bank').hover();
  await row(page, 'Beta bank').getByRole('button', { name: 'Copy' }).click();
  await expect(page.getByRole('menu', { name: 'Copy' }).getByRole('menuitem')).toHaveText([
    'Copy username',
    'Copy password',
  ]);
  await page.getByRole('menuitem', { name: 'Copy password' }).click();
  await expect(row(page, 'Beta bank').getByRole('button', { name: 'Copied password' })).toBeVisible();
  expect(await clipboardText(runner)).toBe('pw-Beta bank');
  await page.getByRole('combobox', { name: 'Sort' }).selectOption({ label: 'Recently used' });
  await expect.poll(async () => (await rowNames(page))[0]).toBe('Beta bank');

  // A one-time code is computed when copied; a failing clipboard says so.
  await row(page, 'Alpha mail').hover();
  await row(page, 'Alpha mail').getByRole('button', { name: 'Copy' }).click();
  await page.getByRole('menuitem', { name: 'Copy verification code' }).click();
  expect(await clipboardText(runner)).toMatch(/^\d{6}$/);
  const fail = (cmd: string, text: string | undefined) => failCommand(page, cmd, text);
  await fail('plugin:clipboard|write_text', 'clipboard unavailable');
  await row(page, 'Gamma plans').hover();
  await row(page, 'Gamma plans').getByRole('button', { name: 'Copy' }).click();
  await page.getByRole('menuitem', { name: 'Copy contents' }).click();
  await expect(page.getByRole('status').filter({ hasText: "Couldn't copy contents." })).toBeVisible();

  // Delete one row, with its confirmation; a failed write says so and keeps the row.
  await fail('storage_write_vault_entries', 'write vault: No space left on device (os error 28)');
  await row(page, 'Build box').hover();
  await row(page, 'Build box').getByRole('button', { name: 'More options' }).click();
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await page.getByRole('group', { name: 'Delete this entry?' }).getByRole('button', { name: 'Delete' }).click();
  // The disk's own words stay in the log; the screen says it as a person would.
  const deleteFailure = page.getByRole('status').filter({ hasText: "Couldn't delete this entry." });
  await expect(deleteFailure).toContainText('Corvane could not save: the disk is full.');
  await expect(deleteFailure).not.toContainText('os error');
  await expect(row(page, 'Build box')).toHaveCount(1);
  await fail('storage_write_vault_entries', undefined);
  await row(page, 'Build box').hover();
  await row(page, 'Build box').getByRole('button', { name: 'More options' }).click();
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  const confirmRow = page.getByRole('group', { name: 'Delete this entry?' });
  await confirmRow.getByRole('button', { name: 'Cancel' }).click();
  await expect(row(page, 'Build box')).toHaveCount(1);
  await row(page, 'Build box').hover();
  await row(page, 'Build box').getByRole('button', { name: 'More options' }).click();
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await confirmRow.getByRole('button', { name: 'Delete' }).click();
  await expect(header(page)).toHaveText('Items (5)');
  await expect(row(page, 'Build box')).toHaveCount(0);

  // Select two, hide one by the filter: the hidden one stays selected until "Deselect all".
  await page.getByRole('button', { name: 'Select items' }).click();
  await checkbox(page, 'Alpha mail').check();
  await checkbox(page, 'Beta bank').check();
  const searchField = page.getByRole('combobox', { name: 'Search vault' });
  await searchField.fill('alpha');
  await expect(page.getByText('2 selected')).toBeVisible();
  await expect(page.getByText('1 hidden by the current filter')).toBeVisible();
  await page.getByRole('button', { name: 'Deselect all' }).click();
  await expect(page.getByText('0 selected')).toBeVisible();
  await expect(page.getByText('hidden by the current filter')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Actions' })).toBeDisabled();
  await searchField.fill('');
  await searchField.press('Escape');
  await expect(checkbox(page, 'Beta bank')).not.toBeChecked();

  // Tag both at once while one is hidden.
  await checkbox(page, 'Alpha mail').check();
  await checkbox(page, 'Beta bank').check();
  await searchField.fill('beta');
  await page.getByRole('button', { name: 'Actions' }).click();
  const actions = page.getByRole('menu', { name: 'Actions' });
  await expect(actions.getByRole('menuitem')).toHaveText([
    /^Export selection/,
    'Add tag',
    'Remove tag',
    'Archive',
    'Restore',
    'Delete',
  ]);
  await expect(actions.getByRole('menuitem', { name: 'Restore' })).toBeDisabled();
  await actions.getByRole('menuitem', { name: 'Add tag' }).click();
  await expect(page.getByRole('heading', { name: 'Add a tag' })).toBeVisible();
  const tagField = page.getByRole('textbox', { name: 'Tag', exact: true });
  await tagField.fill('WORK');
  await expect(page.getByText('Every selected entry already has this tag.')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Tag 1 entry' })).toBeVisible();
  await tagField.fill('shared stuff');
  await shoot(page, 'bulk-tag');
  await page.getByRole('button', { name: 'Tag 2 entries' }).click();
  await expect(page.getByRole('heading', { name: 'Add a tag' })).toBeHidden();
  await expect(page.getByText('0 selected')).toBeVisible();
  // Selection mode stays on, with an empty selection.
  await searchField.fill('#shared-st');
  await searchField.press('Escape');
  await expect(page.getByRole('checkbox')).toHaveCount(2);
  await page.getByRole('button', { name: 'Done selecting' }).click();
  await expect(header(page)).toHaveText('Items (2)');

  // Archive a mixed selection, then restore it from the archived view.
  await searchField.fill('');
  await searchField.press('Escape');
  await page.getByRole('button', { name: 'Select items' }).click();
  await checkbox(page, 'Gamma plans').check();
  await checkbox(page, 'Delta card').check();
  await page.getByRole('button', { name: 'Actions' }).click();
  await actions.getByRole('menuitem', { name: 'Archive' }).click();
  await expect(page.getByRole('heading', { name: 'Archive 2 entries?' })).toBeVisible();
  await shoot(page, 'bulk-archive');
  await page.getByRole('dialog').getByRole('button', { name: 'Archive' }).click();
  await expect(page.getByRole('checkbox')).toHaveCount(3);
  const archivedToggle = page.getByRole('button', { name: 'Show archived items' });
  await expect(archivedToggle).toHaveText('2');
  await archivedToggle.click();
  await expect(page.getByRole('checkbox')).toHaveCount(2);
  await page.getByRole('button', { name: 'Select all' }).click();
  await page.getByRole('button', { name: 'Actions' }).click();
  await expect(actions.getByRole('menuitem', { name: 'Archive' })).toBeDisabled();
  await actions.getByRole('menuitem', { name: 'Restore' }).click();
  await expect(page.getByRole('heading', { name: 'Restore 2 entries?' })).toBeVisible();
  await page.getByRole('dialog').getByRole('button', { name: 'Restore' }).click();
  await expect(page.getByText('Nothing is archived. Archived items are kept here, out of autofill.')).toBeVisible();
  await archivedToggle.click();
  await expect(page.getByRole('checkbox')).toHaveCount(5);

  // Export says up front that it cannot run here: no password is asked, nothing is written, the selection stays.
  await page.getByRole('button', { name: 'Select all' }).click();
  await page.getByRole('button', { name: 'Actions' }).click();
  const exportItem = actions.getByRole('menuitem', { name: 'Export selection' });
  await expect(exportItem).toBeDisabled();
  await expect(exportItem).toHaveAccessibleDescription("Exporting a .corvane isn't available here.");
  await shoot(page, 'bulk-export');
  await exportItem.click({ force: true });
  await expect(page.getByLabel('Password for the file')).toHaveCount(0);
  await expect(stat(runner.savedFile)).rejects.toThrow('ENOENT');
  await page.keyboard.press('Escape');
  await expect(page.getByText('5 selected')).toBeVisible();

  // Delete the selection, with the passkeys it holds named.
  await page.getByRole('button', { name: 'Actions' }).click();
  await actions.getByRole('menuitem', { name: 'Delete' }).click();
  await expect(page.getByRole('heading', { name: 'Delete 5 entries?' })).toBeVisible();
  await expect(page.getByText('2 passkeys are stored on these entries and are deleted with them.')).toBeVisible();
  await shoot(page, 'bulk-delete');
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByText('Your vault is empty. Add your first item.')).toBeVisible();

  // The list reads the file back the same after a lock.
  await relock(page);
  await expect(header(page)).toHaveText('Items (0)');
});

test('switch vaults at the chooser', async ({ page, runner }) => {
  await firstVault(page);
  await addEntries(runner, [login('First only')]);
  await page.getByRole('button', { name: 'Lock vault' }).click();
  await page.getByRole('button', { name: 'Create another vault' }).click();
  await page.getByLabel('Vault name').fill('work stuff');
  await createVault(page, 'the second vault passphrase');
  await expect(page.getByRole('button', { name: 'Go to vault' })).toContainText('work stuff');

  await page.getByRole('button', { name: 'Lock vault' }).click();
  await page.getByRole('button', { name: 'Choose a different vault' }).click();
  await expect(page.getByRole('heading', { name: 'Choose a vault to unlock' })).toBeVisible();
  const choices = page.getByRole('listitem');
  await expect(choices).toHaveCount(2);
  await expect(choices.nth(0)).toContainText('V1Vault 1');
  await expect(choices.nth(1)).toContainText('WSwork stuff');
  await expect(choices.nth(1)).toContainText(/Created on \w+ \d+, \d{4}/);
  await expect(page.getByRole('button', { name: 'Create new vault' })).toBeVisible();
  await shoot(page, 'vault-chooser');

  await choices.nth(0).getByRole('button').click();
  await expect(page.getByRole('heading', { name: UNLOCK_TITLE })).toBeVisible();
  await expect(page.getByText('Vault 1')).toBeVisible();
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(header(page)).toHaveText('Items (1)', SLOW);
  await expect(list(page).getByRole('button', { name: 'Open First only' })).toBeVisible();

  // The overview folds away and stays folded after a lock.
  await page.getByRole('button', { name: 'Overview' }).click();
  await expect(page.getByText('Total Items')).toBeHidden();
  await relock(page);
  await expect(page.getByRole('button', { name: 'Overview' })).toHaveAttribute('aria-expanded', 'false');
  await expect(page.getByText('Total Items')).toBeHidden();

  await page.getByRole('button', { name: 'Add New' }).click();
  await expect(page.getByRole('menu', { name: 'Add New' }).getByRole('menuitem')).toHaveText([
    'LoginAdd a new login',
    'Payment cardCredit or debit card',
    'Secure noteStore sensitive text',
    'SSH keyPublic / private key pair',
  ]);
  await page.getByRole('menuitem', { name: /^Secure note/ }).click();
  await expect(page.getByRole('heading', { name: 'New Secure note' })).toBeVisible();
});
