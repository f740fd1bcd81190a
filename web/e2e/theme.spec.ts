import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';

const DARK_BACKGROUND = 'oklch(0.205 0 0)';
const LIGHT_BACKGROUND = 'oklch(0.985 0 0)';
// The whole main page starts before the theme settles; a busy machine may take a while.
const SETTLE_MS = 30_000;

async function backgrounds(page: Page) {
  return page.evaluate(() => ({
    root: getComputedStyle(document.documentElement).backgroundColor,
    body: getComputedStyle(document.body).backgroundColor,
    dark: document.documentElement.classList.contains('dark'),
    ready: document.documentElement.classList.contains('theme-ready'),
  }));
}

// Holds the main page's script back, so the page can be looked at as it is first painted, before any theme is set.
async function openWithScriptHeld(page: Page): Promise<() => void> {
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route(/\/assets\/main-[\w-]+\.js$/, async (route) => {
    await held;
    await route.continue();
  });
  await page.goto('/', { waitUntil: 'commit' });
  await page.waitForFunction(() =>
    [...document.styleSheets].some((sheet) => sheet.href?.includes('/assets/styles-') && sheet.cssRules.length > 0),
  );
  await page.waitForFunction(() => document.body !== null);
  return release;
}

test.describe('on a system that prefers dark', () => {
  test.use({ colorScheme: 'dark' });

  test('the main page is painted dark before it has settled its theme', async ({ page }) => {
    const release = await openWithScriptHeld(page);
    expect(await backgrounds(page)).toEqual({
      root: DARK_BACKGROUND,
      body: DARK_BACKGROUND,
      dark: false,
      ready: false,
    });
    release();
    await expect(page.locator('html')).toHaveClass(/\btheme-ready\b/, { timeout: SETTLE_MS });
    expect(await backgrounds(page)).toMatchObject({ body: DARK_BACKGROUND, dark: true });
    await page.screenshot({ path: join(import.meta.dirname, 'shots', 'main-dark.png') });
  });

  test('the anti-flash background ends once the theme is ready: the mode "light" shows light', async ({ page }) => {
    await page.addInitScript(() => localStorage.setItem('vault-theme', 'light'));
    const release = await openWithScriptHeld(page);
    expect((await backgrounds(page)).body).toBe(DARK_BACKGROUND);
    release();
    await expect(page.locator('html')).toHaveClass(/\btheme-ready\b/, { timeout: SETTLE_MS });
    expect(await backgrounds(page)).toEqual({
      root: 'rgba(0, 0, 0, 0)',
      body: LIGHT_BACKGROUND,
      dark: false,
      ready: true,
    });
  });
});

test.describe('on a system that prefers light', () => {
  test.use({ colorScheme: 'light' });

  test('the main page is never painted with the dark background', async ({ page }) => {
    const release = await openWithScriptHeld(page);
    expect(await backgrounds(page)).toEqual({
      root: 'rgba(0, 0, 0, 0)',
      body: LIGHT_BACKGROUND,
      dark: false,
      ready: false,
    });
    release();
    await expect(page.locator('html')).toHaveClass(/\btheme-ready\b/, { timeout: SETTLE_MS });
    expect(await backgrounds(page)).toMatchObject({ body: LIGHT_BACKGROUND, dark: false });
  });
});

for (const colorScheme of ['light', 'dark'] as const) {
  test(`the panel page starts dark, ready and transparent on a ${colorScheme} system`, async ({ page }) => {
    await page.emulateMedia({ colorScheme });
    await page.goto('/spotlight.html');
    await expect(page.getByRole('textbox', { name: 'Search your vault' })).toBeVisible();
    const panel = await page.evaluate(() => ({
      classes: document.documentElement.className,
      // The page's own text colour follows the colour scheme it declares.
      text: getComputedStyle(document.documentElement).color,
      transparent: [document.documentElement, document.body, document.getElementById('root')!].map(
        (el) => getComputedStyle(el).backgroundColor,
      ),
    }));
    expect(panel).toEqual({
      classes: 'spotlight dark theme-ready',
      text: 'rgb(255, 255, 255)',
      transparent: ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)'],
    });
  });
}
