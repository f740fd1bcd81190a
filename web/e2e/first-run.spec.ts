// A new user's first minutes, as they went wrong: the wizard changing under the user while the vault is made, typed
// keys landing in the wrong field, actions below the fold, long names running off the screen, a recovery code that
// would not select.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { shoot } from './screens';
import { failCommand, injectFaults } from './steps';

const STRONG = 'vN7#qLz!8pWm@2Rk tide';
const RECOVERY_CODE = /^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}(-[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}){5}$/;
const SIZES = [
  { width: 660, height: 580 },
  { width: 420, height: 420 },
] as const;
const golden = JSON.parse(
  await readFile(join(import.meta.dirname, '../../fixtures/vectors/golden_vault.json'), 'utf8'),
) as { password: string; fileB64: string };

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
// Making a vault derives four Argon2 keys: on a busy machine that alone can outlast the default 30 s.
test.setTimeout(180_000);

async function openWizard(page: Page) {
  await page.goto('/');
  await page.getByRole('button', { name: 'Create your vault' }).click();
  await expect(page.getByRole('heading', { name: 'Set up your vault' })).toBeVisible();
}

const master = (page: Page) => page.getByLabel('Master password', { exact: true });
const confirm = (page: Page) => page.getByLabel('Confirm master password');

test('the first vault\'s wizard never turns into "Add a vault" while the vault is made', async ({ page }) => {
  await openWizard(page);
  // Anything the wizard shows between the click and the recovery code is recorded, however briefly.
  await page.evaluate(() => {
    const w = window as unknown as { __adding: string[] };
    w.__adding = [];
    new MutationObserver(() => {
      const text = document.body.innerText;
      if (/Add a vault|Go back/.test(text)) w.__adding.push(text.slice(0, 80));
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await master(page).fill(STRONG);
  await confirm(page).fill(STRONG);
  await page.getByRole('button', { name: 'Create vault' }).click();
  await expect(page.getByRole('heading', { name: 'Save your recovery code' })).toBeVisible({ timeout: 90_000 });
  expect(await page.evaluate(() => (window as unknown as { __adding: string[] }).__adding)).toEqual([]);
  await expect(page.getByRole('button', { name: 'Go back' })).toHaveCount(0);
});

test('30 keys typed at 20 ms each all land in the master password before a click on the next field', async ({
  page,
}) => {
  await openWizard(page);
  const text = 'correct horse battery staple 9';
  expect(text).toHaveLength(30);
  // Keys go one at a time, each once the page has taken the one before (as the web view sends them); the click goes
  // on its own clock. How long the keys take on this machine is measured on a field without a strength meter.
  let started = Date.now();
  await confirm(page).pressSequentially(text, { delay: 20 });
  const pace = Date.now() - started;
  await confirm(page).fill('');

  started = Date.now();
  const typing = master(page).pressSequentially(text, { delay: 20 });
  const clicking = page.waitForTimeout(pace * 1.5 + 250).then(() => confirm(page).click());
  await Promise.all([typing, clicking]);
  await expect(master(page)).toHaveValue(text);
  await expect(confirm(page)).toHaveValue('');
  await expect(confirm(page)).toBeFocused();
  // The rating still comes, off the page's thread.
  await expect(page.getByText('Strength')).toBeVisible();
});

test('the primary action stays in view with the meter, the errors and the warning', async ({ page }) => {
  await openWizard(page);
  await master(page).fill('password123');
  await confirm(page).fill('password124');
  await page.getByRole('button', { name: 'Create vault' }).click();
  await expect(page.getByText("passwords don't match")).toBeVisible();
  await expect(page.getByText(/This password is weak/)).toBeVisible();
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await expect(page.getByRole('button', { name: 'Create vault' })).toBeInViewport();
  }
  await page.setViewportSize(SIZES[0]);
  await shoot(page, 'first-run-errors');

  await confirm(page).fill('password123');
  await expect(page.getByText("passwords don't match")).toHaveCount(0);
  await page.getByRole('checkbox', { name: 'Use this password anyway' }).check();
  await page.setViewportSize(SIZES[1]);
  await page.getByRole('button', { name: 'Create vault' }).click();
  await expect(page.getByRole('button', { name: 'Creating…' })).toBeInViewport();
  await expect(page.getByRole('heading', { name: 'Save your recovery code' })).toBeVisible({ timeout: 90_000 });
  await expect(page.getByRole('button', { name: "I've saved it, continue" })).toBeInViewport();

  // One click takes the whole code.
  const code = page.getByLabel('Recovery code');
  await code.click();
  const selected = await page.evaluate(() => window.getSelection()?.toString().trim());
  expect(selected).toMatch(RECOVERY_CODE);
  expect(selected).toBe((await code.textContent())?.trim());
  await shoot(page, 'first-run-recovery-code');
});

test('the join tab keeps its action in view and says once that a code is not a pairing code', async ({ page }) => {
  await openWizard(page);
  await page.getByRole('tab', { name: 'Join a device' }).click();
  await page.getByLabel('Pairing code').fill('CODE');
  await page.getByLabel('Master password').fill('a password');
  await page.getByRole('button', { name: 'Join vault' }).click();
  await expect(page.getByRole('button', { name: 'Join vault' })).toBeEnabled();
  await expect(page.getByText('not a corvane pairing code')).toHaveCount(1);
  await expect(page.getByLabel('Pairing code')).toHaveValue('CODE');
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await expect(page.getByRole('button', { name: 'Join vault' })).toBeInViewport();
  }
  await page.setViewportSize(SIZES[0]);
  await shoot(page, 'first-run-join');
});

test('a data folder that cannot be set up is named on the screen; once it can, the wizard works', async ({ page }) => {
  // As on a read-only disk: every storage command fails the way the native side words it.
  await injectFaults(page);
  await page.addInitScript(() => {
    const w = window as unknown as { __failing?: Record<string, string> };
    const readOnly = 'create data dir "/media/usb/corvane": Read-only file system (os error 30)';
    w.__failing = Object.fromEntries(
      [
        'storage_get_meta',
        'storage_has_vault',
        'storage_read_vault',
        'storage_read_vault_head',
        'storage_write_vault',
        'storage_write_vault_entries',
        'storage_set_meta',
        'storage_remove_meta',
        'storage_delete_vault',
      ].map((c) => [c, readOnly]),
    );
  });
  await page.goto('/');
  const problem = page.getByRole('alert').filter({ hasText: "Corvane can't use its data folder" });
  await expect(problem).toContainText(
    'Corvane could not set up its data folder /media/usb/corvane: the disk is read-only.',
  );
  await expect(problem).not.toContainText('os error');
  await shoot(page, 'first-run-data-folder-read-only');

  // Still read-only: trying again says the same; then the folder is fixed and the wizard comes up.
  await problem.getByRole('button', { name: 'Try again' }).click();
  await expect(problem).toBeVisible();
  await page.evaluate(() => ((window as unknown as { __failing?: Record<string, string> }).__failing = {}));
  await problem.getByRole('button', { name: 'Try again' }).click();
  await page.getByRole('button', { name: 'Create your vault' }).click();
  await expect(page.getByRole('heading', { name: 'Set up your vault' })).toBeVisible();

  // A write that fails later says so on the wizard, which stays usable.
  await failCommand(page, 'storage_write_vault', 'write temp: Read-only file system (os error 30)');
  await master(page).fill(STRONG);
  await confirm(page).fill(STRONG);
  await page.getByRole('button', { name: 'Create vault' }).click();
  await expect(page.getByText('Corvane could not save: its data folder is read-only.')).toBeVisible({
    timeout: 90_000,
  });
  await expect(page.getByRole('button', { name: 'Create vault' })).toBeEnabled();
  await expect(master(page)).toBeEditable();
});

test('a long vault name is cut short with an ellipsis, in full as a tooltip', async ({ page, runner }) => {
  const long = 'The family vault with every account, card and note we have ever opened since we moved in 2009';
  await mkdir(join(runner.dataDir, 'vaults'), { recursive: true });
  for (const id of ['v1', 'v2'])
    await writeFile(join(runner.dataDir, 'vaults', `${id}.vlt`), Buffer.from(golden.fileB64, 'base64'));
  const vaults = [
    { id: 'v1', label: long, createdAt: 1 },
    { id: 'v2', label: `${long} (old laptop)`, createdAt: 2 },
  ];
  await page.goto('/');
  await page.evaluate(
    (value) =>
      (window as unknown as { __corvaneHost: (c: string, a: string) => Promise<string> }).__corvaneHost(
        'storage_set_meta',
        JSON.stringify({ key: 'vault.registry', value }),
      ),
    { vaults },
  );
  await page.reload();
  const choice = page.getByRole('button', { name: long, exact: true });
  await expect(choice).toBeVisible();
  await expect(choice).toHaveAttribute('title', long);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    const box = (await choice.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(size.width);
  }
  await page.setViewportSize(SIZES[0]);
  await shoot(page, 'first-run-long-names-chooser');

  await choice.click();
  await expect(page.getByRole('heading', { name: 'Enter your master password to unlock your vault' })).toBeVisible();
  const label = page.getByText(long, { exact: true });
  await expect(label).toHaveAttribute('title', long);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    const box = (await label.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(size.width);
    expect(await label.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
  }
  await page.setViewportSize(SIZES[0]);
  await shoot(page, 'first-run-long-name-unlock');
});
