// Steps many browser tests take on the way to what they check.
import { expect, type Page } from '@playwright/test';

/** The vault list's heading once the vault is open: "Items (3)". */
export const UNLOCKED = /^Items \(\d+\)$/;

/** Creates the first vault from the welcome screen and waits for its list. */
export async function createFirstVault(page: Page, password: string) {
  await page.goto('/');
  await page.getByRole('button', { name: 'Create your vault' }).click();
  await page.getByLabel('Master password', { exact: true }).fill(password);
  await page.getByLabel('Confirm master password').fill(password);
  await page.getByRole('button', { name: 'Create vault' }).click();
  await page.getByRole('button', { name: "I've saved it, continue" }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible();
}

/** Goes to a route the way the program's own `navigate` event does. */
export async function go(page: Page, href: string) {
  await page.evaluate((to) => {
    (window as unknown as { __corvaneEvent: (name: string, payload: string) => void }).__corvaneEvent(
      'navigate',
      JSON.stringify({ href: to }),
    );
  }, href);
}
