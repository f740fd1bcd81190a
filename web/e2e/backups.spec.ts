// Cloud backups end to end: the settings section in Chromium, the real dispatcher signing and sending, and real
// servers on 127.0.0.1 (s3rver checks each signature; Apache mod_dav checks Basic authentication).
import { readdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import {
  startDavServer,
  startS3Server,
  S3_ACCESS_KEY,
  S3_SECRET_KEY,
  type DavServer,
  type S3Server,
} from './backup-servers';
import { expect, test } from './fixtures';
import { createFirstVault, go } from './steps';

const PASSWORD = 'correct horse battery staple';
const BUCKET = 'vault-backups';
const SECOND_BUCKET = 'second-bucket';
const PREFIX = 'my!(dir)#x';
const DAV_USER = 'alice';
const DAV_PASSWORD = 'rabbit-hole-42';
const S3_NAME = 'Other S3-compatible';
const DAV_NAME = 'Other WebDAV';
const OWN_COPY = /^corvane-\d{8}T\d{6}Z-[0-9a-f]{8}-v[0-9a-f]{8}\.corvane$/;

// The runner logs, so the scheduled runs' reports can be read back.
test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light', runnerArgs: ['--log'] });
test.describe.configure({ timeout: 180_000 });

let s3: S3Server;
let dav: DavServer;
test.beforeEach(async () => {
  s3 = await startS3Server([BUCKET, SECOND_BUCKET]);
  dav = await startDavServer(DAV_USER, DAV_PASSWORD);
});
test.afterEach(async () => {
  await s3.close();
  await dav.close();
});

const section = (page: Page) => page.getByRole('region', { name: 'Cloud backups' });
const row = (page: Page, name: string) => section(page).getByRole('listitem', { name });

async function openBackups(page: Page) {
  await go(page, '/settings?tab=backups');
  await expect(section(page)).toBeVisible();
}

/** Picks a preset: from the section's own grid while it has no target, else through "Add another target". */
async function choose(page: Page, name: string) {
  const add = page.getByRole('button', { name: 'Add another target' });
  if (await add.isVisible()) {
    await add.click();
    await page.getByRole('dialog').getByRole('button', { name }).click();
  } else {
    await section(page).getByRole('button', { name }).click();
  }
  return page.getByRole('dialog');
}

/** The element in the light and the dark theme, into the test's output folder. */
async function shootBoth(page: Page, element: ReturnType<Page['getByRole']>, name: string) {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction(
      (dark) => document.documentElement.classList.contains('dark') === dark,
      scheme === 'dark',
    );
    await element.screenshot({ path: test.info().outputPath(`${name}-${scheme}.png`), animations: 'disabled' });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

async function addS3(page: Page, prefix = PREFIX, shot?: string) {
  const dialog = await choose(page, S3_NAME);
  await dialog.getByLabel('Endpoint').fill(s3.endpoint);
  await dialog.getByLabel('Region').fill('us-east-1');
  await dialog.getByLabel('Path prefix (optional)').fill(prefix);
  await dialog.getByLabel('Bucket').fill(BUCKET);
  await dialog.getByLabel('Access key ID').fill(S3_ACCESS_KEY);
  await dialog.getByLabel('Secret access key').fill(S3_SECRET_KEY);
  if (shot) await shootBoth(page, dialog, shot);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(row(page, S3_NAME)).toBeVisible();
}

async function addDav(page: Page, password = DAV_PASSWORD) {
  const dialog = await choose(page, DAV_NAME);
  await dialog.getByLabel('Server URL').fill(dav.url);
  await dialog.getByLabel('Username').fill(DAV_USER);
  await dialog.getByLabel('Password', { exact: true }).fill(password);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(row(page, DAV_NAME)).toBeVisible();
}

async function davFiles(folder: string): Promise<string[]> {
  return (await readdir(join(dav.root, folder)).catch(() => [] as string[])).sort();
}

async function tick(page: Page) {
  await page.evaluate(() =>
    (window as unknown as { __corvaneEvent: (name: string, payload: string) => void }).__corvaneEvent(
      'backup://tick',
      'null',
    ),
  );
}

test('S3 and WebDAV targets from presets, "Back up now", and the objects on both servers', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await openBackups(page);
  await shootBoth(page, section(page), 'backups-empty');
  await addS3(page, PREFIX, 'backups-s3-form');
  await expect(row(page, S3_NAME)).toContainText(BUCKET);
  await addDav(page);
  await expect(row(page, DAV_NAME)).toContainText(dav.url);
  await expect(row(page, S3_NAME)).toContainText('Backs up on schedule');

  await page.getByRole('button', { name: 'Back up now' }).click();
  await expect(row(page, S3_NAME)).toContainText('Last backed up', { timeout: 30_000 });
  await expect(row(page, DAV_NAME)).toContainText('Last backed up', { timeout: 30_000 });

  // The prefix with reserved characters reaches the server as exactly that key, signed and accepted.
  const keys = await s3.objects(BUCKET);
  expect(keys).toEqual([expect.stringMatching(OWN_COPY_UNDER(PREFIX))]);
  expect(await davFiles('corvane')).toEqual([expect.stringMatching(OWN_COPY)]);

  await shootBoth(page, section(page), 'backups');
});

function OWN_COPY_UNDER(folder: string): RegExp {
  const escaped = folder.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`^${escaped}/${OWN_COPY.source.slice(1)}`);
}

test('a failing target shows its error and its next attempt; the good one still uploads', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await openBackups(page);
  await addS3(page, 'corvane');
  await addDav(page, 'not-the-password');
  await page.getByRole('button', { name: 'Back up now' }).click();
  await expect(row(page, DAV_NAME)).toContainText('Failed: WebDAV PUT failed (401)', { timeout: 30_000 });
  await expect(row(page, DAV_NAME)).toContainText('Next attempt in 15 minutes');
  await expect(row(page, S3_NAME)).toContainText('Last backed up');
  expect(await s3.objects(BUCKET, 'corvane/')).toHaveLength(1);
  expect(await davFiles('corvane')).toEqual([]);
  await section(page).screenshot({ path: test.info().outputPath('backups-failing.png'), animations: 'disabled' });
});

test('editing the bucket makes the next tick upload; an unchanged target is not due', async ({ page, runner }) => {
  await createFirstVault(page, PASSWORD);
  await openBackups(page);
  await addS3(page, 'corvane');
  await page.getByRole('button', { name: 'Back up now' }).click();
  await expect(row(page, S3_NAME)).toContainText('Last backed up', { timeout: 30_000 });

  // Just backed up, daily: nothing is due.
  await tick(page);
  await expect.poll(() => runner.log(), { timeout: 15_000 }).toContain('scheduled backup: 0 uploaded, nothing due');

  await row(page, S3_NAME).getByRole('button', { name: 'Edit' }).click();
  const dialog = page.getByRole('dialog');
  await expect(dialog.getByText('Leave the credential fields blank to keep the ones you saved.')).toBeVisible();
  await dialog.getByLabel('Bucket').fill(SECOND_BUCKET);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(row(page, S3_NAME)).toContainText(SECOND_BUCKET);

  await tick(page);
  await expect.poll(() => runner.log(), { timeout: 30_000 }).toContain('scheduled backup: 1 uploaded');
  expect(await s3.objects(SECOND_BUCKET)).toEqual([expect.stringMatching(OWN_COPY_UNDER('corvane'))]);
  await expect(row(page, S3_NAME)).toContainText('Last backed up');

  // Pointing the target at another server asks for its secrets again.
  await row(page, S3_NAME).getByRole('button', { name: 'Edit' }).click();
  await dialog.getByRole('button', { name: 'Advanced' }).click();
  await dialog.getByLabel('Endpoint').fill('http://localhost:1');
  await expect(dialog.getByRole('button', { name: 'Save' })).toBeDisabled();
  await expect(dialog.getByText('Enter its credentials again', { exact: false })).toBeVisible();
  await dialog.getByLabel('Endpoint').fill('http://192.0.2.10:9000');
  await expect(dialog.getByText('Use an https: address.', { exact: false })).toBeVisible();
});
