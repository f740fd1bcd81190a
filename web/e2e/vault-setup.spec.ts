import { readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { shoot } from './screens';

const RECOVERY_CODE = /^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}(-[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}){5}$/;
const UNLOCK_TITLE = 'Enter your master password to unlock your vault';
const golden = JSON.parse(
  await readFile(join(import.meta.dirname, '../../fixtures/vectors/golden_vault.json'), 'utf8'),
) as { password: string; fileB64: string; entries: Array<{ plaintext: string }> };

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
// Key derivations take a while on a busy machine.
const SLOW = { timeout: 90_000 };
test.setTimeout(180_000);

async function vaultFiles(dataDir: string): Promise<string[]> {
  const names = await readdir(join(dataDir, 'vaults')).catch(() => []);
  return names.filter((f) => f.endsWith('.vlt')).sort();
}

async function meta(dataDir: string): Promise<Record<string, unknown>> {
  return JSON.parse(await readFile(join(dataDir, 'meta.json'), 'utf8')) as Record<string, unknown>;
}

async function fillPasswords(page: Page, password: string) {
  await page.getByLabel('Master password', { exact: true }).fill(password);
  await page.getByLabel('Confirm master password').fill(password);
}

/** First start to an open, empty vault; answers the recovery code that was shown. */
async function createFirstVault(page: Page, password: string): Promise<string> {
  await page.goto('/');
  await page.getByRole('button', { name: 'Create your vault' }).click();
  await expect(page.getByRole('heading', { name: 'Set up your vault' })).toBeVisible();
  await fillPasswords(page, password);
  await page.getByRole('button', { name: 'Create vault' }).click();
  await expect(page.getByRole('heading', { name: 'Save your recovery code' })).toBeVisible(SLOW);
  const code = (await page.getByText(RECOVERY_CODE).textContent()) ?? '';
  await page.getByRole('button', { name: "I've saved it, continue" }).click();
  await expect(page.getByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeVisible(SLOW);
  return code;
}

test('first start: create a vault, lock, and unlock with the password and with the recovery code', async ({
  page,
  runner,
}) => {
  await page.goto('/');
  await expect(page.getByRole('heading', { name: 'Welcome to Corvane' })).toBeVisible();
  await expect(page.getByText('Set up a vault to start saving your passwords, cards, and notes.')).toBeVisible();
  await expect(page.getByRole('heading', { name: 'Encrypted on your device' })).toBeVisible();
  await expect(page.getByLabel('Master password')).toHaveCount(0);
  await shoot(page, 'welcome');

  await page.getByRole('button', { name: 'Create your vault' }).click();
  await expect(page.getByRole('heading', { name: 'Set up your vault' })).toBeVisible();
  // The first vault has nothing to go back to.
  await expect(page.getByRole('button', { name: 'Go back' })).toHaveCount(0);
  await shoot(page, 'setup-create');

  await fillPasswords(page, 'abc1234');
  await page.getByRole('button', { name: 'Create vault' }).click();
  await expect(page.getByText('Use at least 8 characters.')).toBeVisible();
  expect(await vaultFiles(runner.dataDir)).toEqual([]);

  const weak = 'password123';
  await fillPasswords(page, weak);
  const warning = page.getByText('⚠ This password is weak. Anyone who gets your vault file could crack it offline.');
  await expect(warning).toBeVisible();
  await expect(page.getByText('Use at least 8 characters.')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Create vault' })).toBeDisabled();
  await shoot(page, 'setup-weak-password');
  await page.getByRole('checkbox', { name: 'Use this password anyway' }).check();
  await page.getByRole('button', { name: 'Create vault' }).click();

  await expect(page.getByRole('heading', { name: 'Save your recovery code' })).toBeVisible(SLOW);
  await expect(page.getByText("You won't be able to see this code again.")).toBeVisible();
  const code = (await page.getByText(RECOVERY_CODE).textContent()) ?? '';
  expect(code).toMatch(RECOVERY_CODE);
  // The test host's save dialog answers one file: the code is written there through the export command.
  await page.getByRole('button', { name: 'Download' }).click();
  await expect.poll(() => readFile(runner.savedFile, 'utf8').catch(() => '')).toContain(code);
  await shoot(page, 'recovery-code');
  await page.getByRole('button', { name: "I've saved it, continue" }).click();

  await expect(page.getByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeVisible(SLOW);
  await expect(page.getByText('Your vault is empty. Add your first item.')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Go to vault' })).toContainText('Vault 1');
  await shoot(page, 'vault-list');
  const files = await vaultFiles(runner.dataDir);
  expect(files).toHaveLength(1);
  expect((await meta(runner.dataDir))['active-vault']).toBe(files[0]!.replace(/\.vlt$/, ''));

  await page.getByRole('button', { name: 'Lock vault' }).click();
  await expect(page.getByRole('heading', { name: UNLOCK_TITLE })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Create another vault' })).toBeVisible();

  const field = page.getByLabel('Master password');
  await expect(field).toBeFocused();
  await field.fill('password124');
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByText('Incorrect master password', { exact: true })).toBeVisible();
  // The typed password was dropped once the unlock call had it.
  await expect(field).toHaveValue('');
  await expect(field).toBeFocused();
  await shoot(page, 'unlock-wrong-password');

  await field.fill(weak);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeVisible(SLOW);

  await page.getByRole('button', { name: 'Lock vault' }).click();
  await page.getByRole('button', { name: 'Unlock with recovery code' }).click();
  const codeField = page.getByRole('textbox', { name: 'Recovery code' });
  await expect(codeField).toBeFocused();
  await expect(page.getByRole('button', { name: 'Unlock', exact: true })).toBeDisabled();
  // Typed the way people type it: lower case, blanks instead of dashes.
  await codeField.fill(code.toLowerCase().replaceAll('-', ' '));
  await shoot(page, 'unlock-recovery-code');
  await page.getByRole('button', { name: 'Unlock', exact: true }).click();
  await expect(page.getByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeVisible(SLOW);
});

test('restore a backup as the first vault: it opens and becomes the active vault', async ({ page, runner }, info) => {
  const backup = info.outputPath('golden.corvane');
  await writeFile(backup, Buffer.from(golden.fileB64, 'base64'));

  await page.goto('/');
  await page.getByRole('button', { name: 'Create your vault' }).click();
  await page.getByRole('tab', { name: 'Restore from backup' }).click();
  await expect(page.getByRole('heading', { name: 'Restore a backup' })).toBeVisible();
  await shoot(page, 'setup-restore');
  await page.getByLabel('Choose a .corvane file').setInputFiles(backup);
  await expect(
    page.getByText('Open golden.corvane as the vault on this device. Enter its master password.'),
  ).toBeVisible();
  await expect(page.getByLabel('Vault name')).toHaveCount(0);
  await page.getByLabel("Backup's master password").fill(golden.password);
  await page.getByRole('button', { name: 'Restore vault' }).click();

  await expect(page.getByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeVisible(SLOW);
  const name = (JSON.parse(golden.entries[0]!.plaintext) as { name: string }).name;
  await expect(page.getByText(name, { exact: true })).toBeVisible();
  const files = await vaultFiles(runner.dataDir);
  expect(files).toHaveLength(1);
  expect((await meta(runner.dataDir))['active-vault']).toBe(files[0]!.replace(/\.vlt$/, ''));
});

test('restore a backup next to an existing vault: a second file, which becomes the active vault', async ({
  page,
  runner,
}, info) => {
  const backup = info.outputPath('golden.corvane');
  await writeFile(backup, Buffer.from(golden.fileB64, 'base64'));
  const tooLarge = info.outputPath('huge.corvane');
  await writeFile(tooLarge, Buffer.alloc(105_000_000));
  const notABackup = info.outputPath('notes.corvane');
  await writeFile(notABackup, 'not a vault');

  await createFirstVault(page, 'a long enough first passphrase');
  const [first] = await vaultFiles(runner.dataDir);
  const activeBefore = (await meta(runner.dataDir))['active-vault'];
  expect(activeBefore).toBe(first!.replace(/\.vlt$/, ''));

  await page.getByRole('button', { name: 'Lock vault' }).click();
  await page.getByRole('button', { name: 'Create another vault' }).click();
  await expect(page.getByRole('heading', { name: 'Add a vault' })).toBeVisible();
  await expect(page.getByLabel('Vault name')).toBeVisible();
  await shoot(page, 'setup-add-vault');
  await page.getByRole('tab', { name: 'Restore from backup' }).click();

  const picker = page.getByLabel('Choose a .corvane file');
  await picker.setInputFiles(tooLarge);
  await expect(page.getByText('This file is too large to be a Corvane backup.')).toBeVisible();
  await shoot(page, 'restore-too-large');
  await picker.setInputFiles(notABackup);
  await expect(page.getByText("That doesn't look like a Corvane backup (.corvane) file.")).toBeVisible();

  await picker.setInputFiles(backup);
  await expect(
    page.getByText(
      'Restore golden.corvane as a new vault and switch to it. Your other vaults are locked and left untouched. Enter its master password.',
    ),
  ).toBeVisible();
  await page.getByLabel('Vault name').fill('  Restored  ');
  const password = page.getByLabel("Backup's master password");
  await password.fill('not the password');
  await page.getByRole('button', { name: 'Restore vault' }).click();
  await expect(page.getByText('Incorrect master password for this backup.')).toBeVisible();
  await shoot(page, 'restore-wrong-password');
  expect(await vaultFiles(runner.dataDir)).toEqual([first]);

  await password.fill(golden.password);
  await page.getByRole('button', { name: 'Restore vault' }).click();

  // At the unlock screen of the restored vault, now one of two.
  await expect(page.getByRole('heading', { name: UNLOCK_TITLE })).toBeVisible();
  await expect(page.getByText('Restored', { exact: true })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Choose a different vault' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Create another vault' })).toHaveCount(0);
  const files = await vaultFiles(runner.dataDir);
  expect(files).toHaveLength(2);
  const stored = await meta(runner.dataDir);
  const registry = stored['vault.registry'] as { vaults: Array<{ id: string; label: string }> };
  expect(registry.vaults.map((v) => v.label)).toEqual(['', 'Restored']);
  expect(stored['active-vault']).toBe(registry.vaults[1]!.id);
  expect(stored['active-vault']).not.toBe(activeBefore);
  expect(files).toEqual([...registry.vaults.map((v) => `${v.id}.vlt`)].sort());
  await shoot(page, 'restore-added-unlock');

  // Its own password opens it, on its own entries.
  await page.getByLabel('Master password').fill(golden.password);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeVisible(SLOW);
  const name = (JSON.parse(golden.entries[0]!.plaintext) as { name: string }).name;
  await expect(page.getByText(name, { exact: true })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Go to vault' })).toContainText('Restored');
});
