import { mkdir, readdir, readFile } from 'node:fs/promises';
import { basename, join } from 'node:path';
import type { Page } from '@playwright/test';
import type { PlainEntry } from '../src/core/vault';
import { expect, test } from './fixtures';
import { shoot } from './screens';
import { seedVault } from './vault-seed';

const PASSWORD = 'harbour lantern import';
const UNLOCK_TITLE = 'Enter your master password to unlock your vault';
const SLOW = { timeout: 60_000 };

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
test.setTimeout(240_000);

const kdbxFixture = (name: string) => join(import.meta.dirname, '../../fixtures/kdbx', name);
const header = (page: Page) => page.getByRole('heading', { name: /^Items \([\d,]+\)$/ });

async function unlock(page: Page) {
  await page.goto('/');
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(header(page)).toBeVisible(SLOW);
}

async function openSettings(page: Page) {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('button', { name: 'Backups', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Import & backup' })).toBeVisible();
}

const mail: PlainEntry = {
  type: 'login',
  name: 'Mail',
  urls: ['https://mail.example.com'],
  username: 'ann',
  password: 'tide-93',
};

/** Five items: one the vault holds already, one twice, a card and a note. */
const bitwardenExport = JSON.stringify({
  encrypted: false,
  folders: [{ id: 'f1', name: 'Work' }],
  items: [
    {
      type: 1,
      name: 'Mail',
      login: { uris: [{ uri: 'https://mail.example.com', match: null }], username: 'ann', password: 'tide-93' },
    },
    {
      type: 1,
      name: 'Forum',
      folderId: 'f1',
      login: { uris: [{ uri: 'https://forum.example.org' }], username: 'ann', password: 'pw' },
    },
    {
      type: 1,
      name: 'Forum',
      folderId: 'f1',
      login: { uris: [{ uri: 'https://forum.example.org' }], username: 'ann', password: 'pw' },
    },
    {
      type: 3,
      name: 'Visa',
      card: { cardholderName: 'Ann', number: '4111111111111111', expMonth: '3', expYear: '2029', code: '123' },
    },
    { type: 2, name: 'Alarm code', notes: '2468' },
  ],
});

test('import a Bitwarden export with duplicates through the wizard', async ({ page, runner }) => {
  await seedVault(runner, { password: PASSWORD, entries: [mail] });
  await unlock(page);
  await expect(header(page)).toHaveText('Items (1)');
  await openSettings(page);
  await shoot(page, 'settings-import-backup');
  await page.getByRole('button', { name: 'Import', exact: true }).click();

  await expect(page.getByText('Bring your logins, cards and notes over from another manager')).toBeVisible();
  await expect(page.getByRole('list', { name: 'Import sources' }).getByRole('listitem')).toHaveCount(9);
  await shoot(page, 'import-sources');

  await page.getByLabel('Google Password Manager').setInputFiles({
    name: 'lastpass.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from('url,username,password,totp,extra,name,grouping,fav\n'),
  });
  await expect(
    page.getByText('This looks like an export from LastPass. Go back and choose LastPass instead.'),
  ).toBeVisible();
  await shoot(page, 'import-wrong-source');

  // The database's form; opening it is the native reader's, so only the form is shown here.
  await page.getByLabel('KeePass (.kdbx)').setInputFiles({
    name: 'db.kdbx',
    mimeType: 'application/octet-stream',
    buffer: Buffer.from([3, 217, 162, 154]),
  });
  await expect(page.getByText('Enter the password for your KeePass (.kdbx) database')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Open database' })).toBeDisabled();
  await shoot(page, 'import-kdbx-credentials');
  await page.getByRole('button', { name: 'Back' }).click();

  await page.getByLabel('Bitwarden').setInputFiles({
    name: 'bitwarden.json',
    mimeType: 'application/json',
    buffer: Buffer.from(bitwardenExport),
  });
  await expect(page.getByText('Review what we found in your Bitwarden export')).toBeVisible();
  await expect(page.getByText('3 items ready to import')).toBeVisible();
  await expect(page.getByText('1 Login · 1 Payment card · 1 Secure note')).toBeVisible();
  await expect(page.getByText('2 more were already in your vault and will not be added again.')).toBeVisible();
  await shoot(page, 'import-preview');

  await page.getByRole('button', { name: 'Import 3 items' }).click();
  await expect(page.getByRole('heading', { name: 'Imported 3 items' })).toBeVisible(SLOW);
  // A plain export holds the passwords readable: the user is told to delete it.
  await expect(page.getByText('as it holds your passwords in plain text', { exact: false })).toBeVisible();
  await shoot(page, 'import-done');
  await page.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: 'Go to vault' }).click();
  await expect(header(page)).toHaveText('Items (4)', SLOW);
  await expect(page.getByRole('button', { name: 'Open Forum' })).toBeVisible();
});

test('import a KeePass database with its password; a wrong one is refused', async ({ page, runner }) => {
  const database = kdbxFixture('keepassxc-aes-argon2d.kdbx');
  await seedVault(runner, { password: PASSWORD, entries: [mail] });
  await unlock(page);
  await openSettings(page);
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await page.getByLabel('KeePass (.kdbx)').setInputFiles(database);
  await page.getByLabel('KeePass master password').fill('not the password');
  await page.getByRole('button', { name: 'Open database' }).click();
  await expect(page.getByText('Wrong master password or key file.')).toBeVisible(SLOW);
  await shoot(page, 'import-kdbx-wrong-password');
  await page.getByLabel('KeePass master password').fill('correct horse');
  await page.getByRole('button', { name: 'Open database' }).click();
  await expect(page.getByText('Review what we found in your KeePass (.kdbx) export')).toBeVisible(SLOW);
  await expect(page.getByText('6 items ready to import')).toBeVisible();
  await page.getByRole('button', { name: 'Import 6 items' }).click();
  await expect(page.getByRole('heading', { name: 'Imported 6 items' })).toBeVisible(SLOW);
  // A KeePass database is encrypted: nothing about plain text.
  await expect(page.getByText('The file you imported is still protected by its own password.')).toBeVisible();
  await expect(page.getByText('plain text', { exact: false })).toHaveCount(0);
  await page.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: 'Go to vault' }).click();
  await expect(header(page)).toHaveText('Items (7)', SLOW);
  await expect(page.getByRole('button', { name: 'Open Bank' })).toBeVisible();
});

test('KeePass databases with a key file, with a key file only, and of an older version', async ({ page, runner }) => {
  await seedVault(runner, { password: PASSWORD, entries: [mail] });
  await unlock(page);
  await openSettings(page);
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const open = page.getByRole('button', { name: 'Open database' });

  await page.getByLabel('KeePass (.kdbx)').setInputFiles(kdbxFixture('keepassxc-keyfile.kdbx'));
  await page.getByLabel('KeePass master password').fill('correct horse');
  await open.click();
  await expect(page.getByText('Wrong master password or key file.')).toBeVisible(SLOW);
  await page.getByLabel('Key file (optional)').setInputFiles(kdbxFixture('keepassxc-keyfile.keyx'));
  await open.click();
  // The database opens; it holds no entries.
  await expect(page.getByText('No importable items were found in this database.')).toBeVisible(SLOW);
  await page.getByRole('button', { name: 'Back' }).click();

  await page.getByLabel('KeePass (.kdbx)').setInputFiles(kdbxFixture('keyfile-only.kdbx'));
  await expect(open).toBeDisabled();
  await page.getByLabel('Key file (optional)').setInputFiles(kdbxFixture('keyfile-other.bin'));
  await expect(open).toBeEnabled();
  await open.click();
  await expect(page.getByText('No importable items were found in this database.')).toBeVisible(SLOW);
  await page.getByRole('button', { name: 'Back' }).click();

  await page.getByLabel('KeePass (.kdbx)').setInputFiles(kdbxFixture('keepassxc-kdbx31.kdbx'));
  await page.getByLabel('KeePass master password').fill('correct horse');
  await open.click();
  await expect(
    page.getByText('Only KeePass KDBX4 databases are supported. Re-save it as KDBX4, or export to XML.'),
  ).toBeVisible(SLOW);
  await shoot(page, 'import-kdbx-old-version');
});

test('export the vault and open the exported file as a new vault through the restore screen', async ({
  page,
  runner,
}) => {
  await seedVault(runner, { password: PASSWORD, entries: [mail, { type: 'note', name: 'Alarm code', notes: '2468' }] });
  await unlock(page);
  await openSettings(page);
  await page.getByRole('button', { name: 'Export an encrypted backup' }).click();
  // The runner's save dialog answers its own file: byte for byte the vault's stored file.
  await expect
    .poll(async () => (await readFile(runner.savedFile).catch(() => Buffer.alloc(0))).length)
    .toBeGreaterThan(0);
  const stored = await readFile(join(runner.dataDir, 'vaults', 'vault-e2e.vlt'));
  expect((await readFile(runner.savedFile)).equals(stored)).toBe(true);
  await expect(page.getByRole('alert')).toHaveCount(0);
  // The user is told where it went.
  await expect(
    page.getByRole('status').filter({ hasText: `Backup saved as ${basename(runner.savedFile)}.` }),
  ).toBeVisible();

  await page.getByRole('button', { name: 'Restore' }).click();
  await page.getByLabel('Choose a .corvane file').setInputFiles({
    name: 'corvane-vault.corvane',
    mimeType: 'application/octet-stream',
    buffer: await readFile(runner.savedFile),
  });
  await page.getByLabel('Vault name').fill('From backup');
  await page.getByLabel("Backup's master password").fill(PASSWORD);
  await page.getByRole('button', { name: 'Restore vault' }).click();
  await expect(page.getByRole('heading', { name: 'Vault added' })).toBeVisible(SLOW);
  await expect(
    page.getByText(
      'Your backup was added as a new vault, which is now the active vault. Unlock it with its master password.',
    ),
  ).toBeVisible();
  await page.getByRole('button', { name: 'Done' }).click();
  expect((await readdir(join(runner.dataDir, 'vaults'))).filter((f) => f.endsWith('.vlt'))).toHaveLength(2);

  // The vault that was open is locked; the restored one waits on its unlock screen.
  await expect(page.getByRole('heading', { name: UNLOCK_TITLE })).toBeVisible();
  await expect(page.getByText('From backup', { exact: true })).toBeVisible();
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(header(page)).toHaveText('Items (2)', SLOW);
  await expect(page.getByRole('button', { name: 'Open Alarm code' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Go to vault' })).toContainText('From backup');
});

test('a failed export is shown; the KeePass export says up front it cannot run here', async ({ page, runner }) => {
  await seedVault(runner, { password: PASSWORD, entries: [mail] });
  await unlock(page);
  await openSettings(page);
  // A directory where the file should go: the write fails with the system's text.
  await mkdir(runner.savedFile);
  await page.getByRole('button', { name: 'Export an encrypted backup' }).click();
  await expect(page.getByRole('alert')).toContainText('export bytes: ');
  await shoot(page, 'settings-export-failed');

  // The KeePass export says up front that it cannot run here, and asks for no password.
  await expect(page.getByRole('button', { name: 'Export as KeePass' })).toBeDisabled();
  await expect(page.getByText("KDBX export isn't available here.")).toBeVisible();
  await page.getByRole('button', { name: 'Export as KeePass' }).click({ force: true });
  await expect(page.getByLabel('Password for the file')).toHaveCount(0);
  await shoot(page, 'settings-kdbx-export');
});
