import { expect, test } from './fixtures';
import { seedVault } from './vault-seed';

const MASTER = 'correct horse battery staple';

// The vault is sealed with the real key derivation.
test.describe.configure({ timeout: 120_000 });

test('an open vault locks after the chosen minutes without input, and input starts them again', async ({
  page,
  runner,
}) => {
  await seedVault(runner, { password: MASTER, entries: [], meta: { 'pref.autoLockMinutes': 5 } });
  await page.clock.install();
  await page.goto('/');
  await page.getByLabel('Master password').fill(MASTER);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  const lockButton = page.getByRole('button', { name: 'Lock vault' });
  await expect(lockButton).toBeVisible({ timeout: 30_000 });

  await page.clock.fastForward('04:00');
  await page.mouse.move(40, 40);
  await page.mouse.move(60, 60);
  await page.clock.fastForward('04:00');
  await expect(lockButton).toBeVisible();

  await page.clock.fastForward('01:30');
  await expect(page.getByRole('button', { name: 'Unlock Vault' })).toBeVisible();
  await expect(page.getByLabel('Master password')).toBeVisible();
});
