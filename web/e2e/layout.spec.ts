// Layout at the window sizes the program is used at: nothing cut off, wrapped or left standing where it should not.
import type { Locator, Page } from '@playwright/test';
import type { PlainEntry } from '../src/core/vault';
import { expect, test } from './fixtures';
import { createFirstVault, tabTo } from './steps';
import { seedVault } from './vault-seed';

const PASSWORD = 'copper kettle meridian';
const SLOW = { timeout: 60_000 };
// The program's default window and the screen the program tier runs on.
const WINDOWS = [
  { width: 660, height: 580 },
  { width: 1280, height: 800 },
] as const;

test.use({ colorScheme: 'light' });
test.setTimeout(180_000);

const login = (i: number): PlainEntry => ({
  type: 'login',
  name: `Site ${String(i).padStart(2, '0')}`,
  urls: [`https://site-${i}.example.com`],
  username: `user${i}@example.com`,
  password: `pw-${i}`,
});

const logins = (n: number) => Array.from({ length: n }, (_, i) => login(i));

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

async function box(locator: Locator): Promise<Box> {
  const found = await locator.boundingBox();
  if (!found) throw new Error('not laid out');
  return found;
}

const overlaps = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const inside = (inner: Box, outer: Box) =>
  inner.x >= outer.x - 0.5 &&
  inner.y >= outer.y - 0.5 &&
  inner.x + inner.width <= outer.x + outer.width + 0.5 &&
  inner.y + inner.height <= outer.y + outer.height + 0.5;

/** Opens the seeded vault in the language of the test's web view. */
async function unlock(page: Page, labels: { password: string; unlock: string }) {
  await page.goto('/');
  await page.getByLabel(labels.password).fill(PASSWORD);
  await page.getByRole('button', { name: labels.unlock }).click();
}

// Where every pill fits beside the sort box the pills show; where not (German in the default window), the
// drop-down takes their place rather than a pill cut off under the sort box.
const GERMAN = {
  locale: 'de-DE',
  text: { password: 'Master-Passwort', unlock: 'Tresor entsperren', filter: 'Nach Typ filtern', sort: 'Sortieren' },
  archive: 'Archivierte Einträge anzeigen',
  labels: ['Alle', 'Anmeldungen', 'Karten', 'Notizen', 'Schlüssel'],
} as const;

const FILTER_ROWS = [
  { ...GERMAN, size: WINDOWS[0], pills: false },
  { ...GERMAN, size: WINDOWS[1], pills: true },
  {
    locale: 'en-US',
    size: WINDOWS[0],
    pills: true,
    text: { password: 'Master password', unlock: 'Unlock Vault', filter: 'Filter by type', sort: 'Sort' },
    archive: 'Show archived items',
    labels: ['All', 'Logins', 'Cards', 'Notes', 'Keys'],
  },
] as const;

for (const row of FILTER_ROWS) {
  test.describe(`the type filter in ${row.locale} at ${row.size.width}x${row.size.height}`, () => {
    test.use({ locale: row.locale, viewport: row.size });

    test(`shows ${row.pills ? 'every pill whole' : 'a drop-down'}, clear of the sort box`, async ({ page, runner }) => {
      // An archived entry brings the archive button into the same row.
      await seedVault(runner, {
        password: PASSWORD,
        entries: [login(1), { ...login(2), archivedAt: Date.now() - 1_000 }],
      });
      await unlock(page, row.text);
      const sortBox = page.getByRole('combobox', { name: row.text.sort });
      await expect(sortBox).toBeVisible(SLOW);
      const sort = await box(sortBox);
      const archive = await box(page.getByRole('button', { name: row.archive }));
      const main = await box(page.getByRole('main'));
      expect(inside(sort, main) && inside(archive, main)).toBe(true);
      // The sort box shows its chosen order whole.
      expect(await sortBox.evaluate((el) => el.scrollWidth - el.clientWidth)).toBeLessThanOrEqual(1);

      const pills = page.getByRole('group', { name: row.text.filter });
      const dropDown = page.getByRole('combobox', { name: row.text.filter });
      if (!row.pills) {
        await expect(pills).toHaveCount(0);
        const filter = await box(dropDown);
        expect(overlaps(filter, sort) || overlaps(filter, archive)).toBe(false);
        expect(await dropDown.locator('option').allTextContents()).toEqual(row.labels);
        return;
      }
      await expect(dropDown).toHaveCount(0);
      const group = await box(pills);
      expect(await pills.getByRole('button').allTextContents()).toEqual(row.labels);
      for (const label of row.labels) {
        const pill = await box(pills.getByRole('button', { name: label }));
        expect(inside(pill, group), `${label} inside its row`).toBe(true);
        expect(overlaps(pill, sort), `${label} clear of the sort box`).toBe(false);
        expect(overlaps(pill, archive), `${label} clear of the archive button`).toBe(false);
      }
      // Nothing of the row is out of sight.
      expect(await pills.evaluate((el) => el.scrollWidth - el.clientWidth)).toBeLessThanOrEqual(1);
    });
  });
}

test.describe('the recovery code', () => {
  for (const width of [420, 450, 480]) {
    test(`wraps between groups only, at ${width} px`, async ({ page }) => {
      await page.setViewportSize({ width, height: 700 });
      await page.goto('/');
      await page.getByRole('button', { name: 'Create your vault' }).click();
      await page.getByLabel('Master password', { exact: true }).fill(PASSWORD);
      await page.getByLabel('Confirm master password').fill(PASSWORD);
      await page.getByRole('button', { name: 'Create vault' }).click();
      const code = page.getByLabel('Recovery code');
      await expect(code).toBeVisible(SLOW);
      // The top of each character's box, in the order of the code's text.
      const tops = await code.evaluate((el) => {
        const out: Array<{ char: string; top: number }> = [];
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.textContent ?? '';
          for (let i = 0; i < text.length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            out.push({ char: text[i]!, top: Math.round(range.getBoundingClientRect().top) });
          }
        }
        return out;
      });
      const text = tops.map((t) => t.char).join('');
      expect(text).toMatch(/^[0-9A-Z]{5}(-[0-9A-Z]{5}){5}$/);
      const groups: number[][] = [[]];
      for (const { char, top } of tops) {
        if (char === '-') groups.push([]);
        else groups.at(-1)!.push(top);
      }
      // Too narrow for one line: the test would show nothing if the code never wrapped.
      expect(new Set(tops.map((t) => t.top)).size).toBeGreaterThan(1);
      for (const [i, group] of groups.entries()) {
        expect(new Set(group).size, `group ${i + 1} on one line`).toBe(1);
      }
      // Copying takes the code as it is, without anything added for the wrapping.
      expect(await code.textContent()).toBe(text);
    });
  }
});

test.describe('the overview above the list', () => {
  test.use({ viewport: WINDOWS[0] });

  /** Rows of the list whose whole box is in sight inside its scroller. */
  async function rowsInSight(page: Page): Promise<number> {
    const list = page.getByRole('list', { name: 'Items' });
    await expect(list.getByRole('listitem').first()).toBeVisible(SLOW);
    return list.evaluate((ul) => {
      const scroller = ul.parentElement!.getBoundingClientRect();
      const bottom = Math.min(scroller.bottom, window.innerHeight);
      return [...ul.querySelectorAll('li')].filter((li) => {
        const r = li.getBoundingClientRect();
        return r.top >= scroller.top - 0.5 && r.bottom <= bottom + 0.5;
      }).length;
    });
  }

  const overview = (page: Page) => page.getByRole('button', { name: 'Overview' });

  test('is folded away once the vault holds more than a window of entries; opened, it stays open', async ({
    page,
    runner,
  }) => {
    await seedVault(runner, { password: PASSWORD, entries: logins(40) });
    await unlock(page, { password: 'Master password', unlock: 'Unlock Vault' });
    await expect(overview(page)).toHaveAttribute('aria-expanded', 'false', SLOW);
    await expect(page.getByText('Total Items')).toHaveCount(0);
    const folded = await rowsInSight(page);
    expect(folded).toBeGreaterThanOrEqual(5);

    await overview(page).click();
    await expect(page.getByText('Total Items')).toBeVisible();
    const open = await rowsInSight(page);
    expect(open).toBeLessThan(folded);

    // The choice outlives a lock.
    await page.getByRole('button', { name: 'Lock vault' }).click();
    await page.getByLabel('Master password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Unlock Vault' }).click();
    await expect(overview(page)).toHaveAttribute('aria-expanded', 'true', SLOW);
    await overview(page).click();
    await expect(overview(page)).toHaveAttribute('aria-expanded', 'false');
  });

  test('stays open over a vault that fits the window', async ({ page, runner }) => {
    await seedVault(runner, { password: PASSWORD, entries: logins(3) });
    await unlock(page, { password: 'Master password', unlock: 'Unlock Vault' });
    await expect(overview(page)).toHaveAttribute('aria-expanded', 'true', SLOW);
    await expect(page.getByText('Total Items')).toBeVisible();
  });
});

test.describe('the lock button', () => {
  test.use({ viewport: WINDOWS[0] });

  test('its hint goes with it: none is left on the unlock screen', async ({ page }) => {
    await createFirstVault(page, PASSWORD);
    const lock = page.getByRole('button', { name: 'Lock vault' });
    await lock.hover();
    await expect(page.getByRole('tooltip', { name: 'Lock vault' })).toBeVisible();
    await lock.click();
    await expect(page.getByRole('heading', { name: 'Enter your master password to unlock your vault' })).toBeVisible();
    // The pointer has not moved: whatever it rested on has gone, and its hint with it.
    await expect(page.getByRole('tooltip')).toHaveCount(0);
    // A hint is shown on keyboard focus too, and goes when the focus moves on.
    await page.getByLabel('Master password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Unlock Vault' }).click();
    const settings = page.getByRole('button', { name: 'Settings', exact: true });
    await expect(settings).toBeVisible(SLOW);
    await tabTo(page, settings);
    await expect(page.getByRole('tooltip', { name: 'Settings' })).toBeVisible();
    await page.keyboard.press('Shift+Tab');
    await expect(page.getByRole('tooltip', { name: 'Settings' })).toHaveCount(0);
  });
});
