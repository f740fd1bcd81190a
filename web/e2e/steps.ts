// Steps many browser tests take on the way to what they check.
import { expect, type Page } from '@playwright/test';

/** The vault list's heading once the vault is open: "Items (3)". */
export const UNLOCKED = /^Items \([\d,]+\)$/;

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

// Faults at the machine's edge: a command named in `window.__failing` (name to error text) fails with that text,
// as an unreachable clipboard or a full disk would; every other call reaches the runner.
export async function injectFaults(page: Page) {
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, unknown>;
    let inner = w.__corvaneHost as ((cmd: string, args: string) => Promise<string>) | undefined;
    const wrapper = async (cmd: string, args: string) => {
      const failing = (w.__failing ?? {}) as Record<string, string>;
      if (failing[cmd] !== undefined) return JSON.stringify({ error: failing[cmd] });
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

/** Sets (or, with undefined, clears) the failure a command answers with. */
export async function failCommand(page: Page, cmd: string, text: string | undefined): Promise<void> {
  await page.evaluate(
    ([c, t]) => {
      const w = window as unknown as { __failing?: Record<string, string | undefined> };
      w.__failing = { ...w.__failing, [c!]: t };
    },
    [cmd, text],
  );
}
