import AxeBuilder from '@axe-core/playwright';
import type { Page } from '@playwright/test';
import type { PlainEntry } from '../src/core/vault';
import { expect, test } from './fixtures';
import { go, UNLOCKED } from './steps';
import { seedVault } from './vault-seed';

const PASSWORD = 'lantern harbour scan';

test.use({ viewport: { width: 660, height: 580 } });
test.describe.configure({ timeout: 180_000 });

const login: PlainEntry = {
  type: 'login',
  name: 'Mail',
  urls: ['https://mail.example'],
  username: 'ann@example.com',
  password: 'a password',
  customFields: [{ key: 'PIN', value: '1234', hidden: true }],
  tags: ['work'],
};

/** The serious and critical findings on the page as it is, one line each, so a failure names them. */
async function findings(page: Page): Promise<string[]> {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} (${n.failureSummary?.split('\n')[1]?.trim()})`));
}

for (const colorScheme of ['light', 'dark'] as const) {
  test(`the main screens, ${colorScheme}: no serious or critical accessibility finding`, async ({ page, runner }) => {
    await page.emulateMedia({ colorScheme });
    const found: Record<string, string[]> = {};
    const scan = async (name: string) => {
      found[name] = await findings(page);
    };

    await seedVault(runner, { password: PASSWORD, entries: [login] });
    await page.goto('/');
    await expect(page.getByRole('button', { name: 'Unlock Vault' })).toBeVisible();
    await scan('unlock');
    await page.getByLabel('Master password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Unlock Vault' }).click();
    await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible();
    await scan('list');

    await page.getByRole('button', { name: 'Open Mail', exact: true }).click();
    await expect(page.getByRole('heading', { name: 'Mail', exact: true })).toBeVisible();
    await scan('entry detail');

    await go(page, '/vault/new/login');
    await expect(page.getByRole('heading', { name: 'New Login' })).toBeVisible();
    await page.getByRole('button', { name: 'Add field' }).click();
    await scan('new login');
    await page.getByRole('button', { name: 'Generate strong password' }).click();
    await expect(page.getByRole('dialog').getByRole('status', { name: 'Generated value' })).toHaveText(/.{20}/);
    await scan('generator');
    // Escape in the generator closes only the generator.
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByRole('dialog')).toBeVisible();
    await scan('discard changes');
    await page.getByRole('dialog').getByRole('button', { name: 'Discard' }).click();

    for (const tab of ['general', 'security', 'backups', 'aliases', 'sync', 'about']) {
      await go(page, `/settings?tab=${tab}`);
      await expect(page.getByRole('navigation', { name: 'Settings sections' })).toBeVisible();
      await scan(`settings ${tab}`);
    }
    await go(page, '/settings?tab=backups');
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    await expect(page.getByRole('list', { name: 'Import sources' })).toBeVisible();
    await scan('import');

    expect(Object.fromEntries(Object.entries(found).filter(([, list]) => list.length > 0))).toEqual({});
  });
}
