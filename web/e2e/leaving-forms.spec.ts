import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { createFirstVault, go, UNLOCKED } from './steps';

const PASSWORD = 'correct horse battery staple';

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
test.describe.configure({ timeout: 120_000 });

const name = (page: Page) => page.getByLabel('Name', { exact: true });
const back = (page: Page) => page.getByRole('button', { name: 'Go back' });
const list = (page: Page) => page.getByRole('heading', { name: UNLOCKED });
const discard = (page: Page) => page.getByRole('dialog').filter({ hasText: 'Discard changes?' });

/** A vault with one login "Mail", its detail opened from the list. */
async function mailOnDetail(page: Page): Promise<void> {
  await createFirstVault(page, PASSWORD);
  await go(page, '/vault/new/login');
  await name(page).fill('Mail');
  await page.getByLabel('Password', { exact: true }).fill('a password');
  await page.getByRole('button', { name: 'Save Login' }).click();
  await expect(list(page)).toBeVisible();
  await page.getByRole('button', { name: 'Open Mail', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Mail', exact: true })).toBeVisible();
}

async function editName(page: Page, to: string) {
  await page.getByRole('button', { name: 'Edit entry' }).click();
  await expect(page.getByRole('heading', { name: 'Edit Login' })).toBeVisible();
  await name(page).fill(to);
}

test('after saving, Back goes to where the user came from, never to the saved form', async ({ page }) => {
  await mailOnDetail(page);
  for (const next of ['Mail 2', 'Mail 3']) {
    await editName(page, next);
    await page.getByRole('button', { name: 'Update Login' }).click();
    await expect(page.getByRole('heading', { name: next, exact: true })).toBeVisible();
  }
  // Two edits, one Back: the list the detail was opened from.
  await back(page).click();
  await expect(list(page)).toBeVisible();
  await expect(page.getByRole('button', { name: 'Open Mail 3', exact: true })).toBeVisible();
});

test('a changed form asks before it is left by Back, Escape, Cancel or another screen', async ({ page }) => {
  await mailOnDetail(page);

  // Back: kept on "Cancel", left on "Discard" with nothing saved.
  await editName(page, 'Changed');
  await back(page).click();
  await expect(discard(page)).toBeVisible();
  await discard(page).getByRole('button', { name: 'Cancel' }).click();
  await expect(discard(page)).toHaveCount(0);
  await expect(name(page)).toHaveValue('Changed');
  await back(page).click();
  await discard(page).getByRole('button', { name: 'Discard' }).click();
  await expect(page.getByRole('heading', { name: 'Mail', exact: true })).toBeVisible();

  // Escape in a field asks the same.
  await editName(page, 'Changed');
  await name(page).press('Escape');
  await expect(discard(page)).toBeVisible();
  await discard(page).getByRole('button', { name: 'Discard' }).click();
  await expect(page.getByRole('heading', { name: 'Mail', exact: true })).toBeVisible();

  // Unchanged (typed back to what it was): Escape leaves at once.
  await editName(page, 'Mail');
  await name(page).press('Escape');
  await expect(page.getByRole('heading', { name: 'Mail', exact: true })).toBeVisible();
  await expect(discard(page)).toHaveCount(0);

  // A route change from the header asks too; kept, then left for the list.
  await editName(page, 'Changed');
  await page.getByRole('button', { name: 'Go to vault' }).click();
  await expect(discard(page)).toBeVisible();
  await discard(page).getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByRole('heading', { name: 'Edit Login' })).toBeVisible();
  await page.getByRole('button', { name: 'Settings' }).click();
  await discard(page).getByRole('button', { name: 'Discard' }).click();
  await expect(page.getByRole('navigation', { name: 'Settings sections' })).toBeVisible();

  // A new entry's form: Cancel asks once something was typed.
  await go(page, '/vault/new/note');
  await page.getByLabel('Title', { exact: true }).fill('Draft');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await expect(discard(page)).toBeVisible();
  await discard(page).getByRole('button', { name: 'Discard' }).click();
  await expect(page.getByRole('heading', { name: 'New Note' })).toHaveCount(0);
  // Nothing was saved on the way.
  await go(page, '/vault');
  await expect(page.getByRole('heading', { name: 'Items (1)' })).toBeVisible();
});

test('locking is never held up by a changed form', async ({ page }) => {
  await mailOnDetail(page);
  await editName(page, 'Changed');
  await page.getByRole('button', { name: 'Lock vault' }).click();
  await expect(page.getByLabel('Master password')).toBeVisible();
  await expect(discard(page)).toHaveCount(0);
});
