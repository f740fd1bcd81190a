import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { TOTP } from 'otpauth';
import type { PlainEntry } from '../src/core/vault';
import { expect, test } from './fixtures';
import { shoot } from './screens';
import { go } from './steps';
import { seedVault } from './vault-seed';

const MASTER = 'a long enough master passphrase';
const PASSWORD = 'Vq7#Lm2@'.repeat(5); // 40 characters
const TOTP_URI = 'otpauth://totp/Example:jane%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example';
const DAY = 86_400_000;
const sshDir = join(import.meta.dirname, '../../fixtures/ssh');
const sshKey = readFileSync(join(sshDir, 'ed25519.pub'), 'utf8').trim();
const sshPrints = JSON.parse(readFileSync(join(sshDir, 'fingerprints.json'), 'utf8')) as Record<string, string>;

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });

function entries(now: number): PlainEntry[] {
  return [
    {
      type: 'login',
      name: 'Example Mail',
      urls: ['https://mail.example.com'],
      username: 'jane@example.com',
      password: PASSWORD,
      totp: TOTP_URI,
      notes: 'Recovery phone ends in 42.',
      passwordChangelog: [
        { value: 'older-password-2', changedAt: now - 20 * DAY },
        { value: 'oldest-password-1', changedAt: now - 200 * DAY },
      ],
      passkeys: [
        {
          credentialId: 'Y3JlZA',
          rpId: 'mail.example.com',
          userHandle: 'dXNlcg',
          userName: 'jane@example.com',
          alg: -7,
          publicKeyCose: 'cGs',
          privateKey: 'c2s',
          signCount: 0,
          createdAt: now - 30 * DAY,
        },
      ],
      customFields: [
        { key: 'PIN', value: '4321', hidden: true },
        { key: 'Recovery email', value: 'jane.backup@example.org' },
      ],
      tags: ['work', 'mail'],
      breach: { leaked: false, checkedAt: now - 8 * DAY },
      createdAt: now - 400 * DAY,
      updatedAt: now - 20 * DAY,
    },
    {
      type: 'login',
      name: 'Old Forum',
      urls: ['https://forum.example.net'],
      username: 'jane',
      password: 'forum-password',
      breach: { leaked: false, checkedAt: now - 6 * DAY },
    },
    {
      type: 'card',
      name: 'Travel card',
      cardholderName: 'Jane Doe',
      number: '4111 1111 1111 1234',
      expMonth: '',
      expYear: '27',
      cvv: '987',
      createdAt: now - 50 * DAY,
      updatedAt: now - 50 * DAY,
    },
    {
      type: 'ssh-key',
      name: 'Deploy key',
      publicKey: sshKey,
      privateKey: '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----',
      passphrase: 'key passphrase',
      keyType: 'ed25519',
      createdAt: now - 10 * DAY,
      updatedAt: now - 10 * DAY,
      archivedAt: now - DAY,
    },
  ];
}

async function unlock(page: Page) {
  await page.goto('/');
  await page.getByLabel('Master password').fill(MASTER);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  // The key derivation is the real one: give it time on a busy machine.
  await expect(page.getByRole('button', { name: 'Lock vault' })).toBeVisible({ timeout: 30_000 });
}

/** Opens an entry the way the program's shell does: a `navigate` event with the route. */
async function openEntry(page: Page, id: string, name: string) {
  await go(page, `/vault/${id}`);
  await expect(page.getByRole('heading', { level: 1, name })).toBeVisible();
}

test.describe('copying', () => {
  test('reveal and copy a password; the clipboard is cleared after the preference’s delay, only while it is ours', async ({
    page,
    runner,
  }) => {
    // The runner's own shell holds the clipboard, reached through the same bridge as the page's calls.
    const clipboardText = async () =>
      JSON.parse(await runner.call('plugin:clipboard|read_text', '{}', 'main')) as { ok: string | null };
    const [login] = await seedVault(runner, {
      password: MASTER,
      entries: entries(Date.now()),
      meta: { 'pref.clipboardClearSeconds': 60 },
    });
    await page.clock.install();
    await unlock(page);
    await openEntry(page, login!, 'Example Mail');

    await expect(page.getByText('•'.repeat(16), { exact: true })).toBeVisible();
    await expect(page.getByText(PASSWORD)).toHaveCount(0);
    await page.getByRole('button', { name: 'Show password' }).click();
    await expect(page.getByText(PASSWORD, { exact: true })).toBeVisible();
    await page.getByRole('button', { name: 'Hide password' }).click();
    await expect(page.getByText(PASSWORD)).toHaveCount(0);

    await page.getByRole('button', { name: 'Copy password' }).click();
    await expect.poll(async () => (await clipboardText()).ok).toBe(PASSWORD);
    await page.clock.runFor(59_000);
    expect((await clipboardText()).ok).toBe(PASSWORD);
    await page.clock.runFor(2_000);
    await expect.poll(async () => (await clipboardText()).ok).toBeNull();

    // Something the user copied in between stays when the timer fires.
    await page.getByRole('button', { name: 'Copy username' }).click();
    await expect.poll(async () => (await clipboardText()).ok).toBe('jane@example.com');
    await runner.call('plugin:clipboard|write_text', '{"text":"copied elsewhere"}', 'main');
    await page.clock.runFor(61_000);
    expect((await clipboardText()).ok).toBe('copied elsewhere');
  });
});

test('the one-time code counts down and changes at the period boundary', async ({ page, runner }) => {
  const [login] = await seedVault(runner, { password: MASTER, entries: entries(Date.now()) });
  await page.clock.install();
  await unlock(page);

  // The block is shown ten seconds into a period, a little ahead of the page's clock; its clock ticks from then.
  const start = Math.ceil((Date.now() + 5_000) / 30_000) * 30_000 + 10_000;
  await page.clock.pauseAt(start);
  await openEntry(page, login!, 'Example Mail');

  const totp = new TOTP({ secret: 'JBSWY3DPEHPK3PXP' });
  const shown = (at: number) => totp.generate({ timestamp: at });
  const block = page.getByText('Verification code (TOTP)').locator('..').locator('..');

  await expect(page.getByTitle('20s left')).toBeVisible();
  await expect(block).toContainText(shown(start));
  await page.clock.runFor(1_000);
  await expect(page.getByTitle('19s left')).toBeVisible();
  await page.clock.runFor(14_000);
  await expect(page.getByTitle('5s left')).toHaveClass(/text-destructive/);
  await expect(block).toContainText(shown(start));
  await page.clock.runFor(5_000);
  await expect(page.getByTitle('30s left')).toHaveClass(/text-muted-foreground/);
  expect(shown(start + 20_000)).not.toBe(shown(start));
  await expect(block).toContainText(shown(start + 20_000));
});

test('the breach check runs again for a login checked 8 days ago, not for one checked 6 days ago', async ({
  page,
  runner,
}) => {
  const [mail, forum] = await seedVault(runner, {
    password: MASTER,
    entries: entries(Date.now()),
    meta: { 'pref.breachCheckEnabled': true },
  });
  // The range service at the edge: the mail password is listed, among padding lines.
  const requests: string[] = [];
  const hex = createHash('sha1').update(PASSWORD).digest('hex').toUpperCase();
  await page.route('https://api.pwnedpasswords.com/range/*', async (route) => {
    requests.push(route.request().url());
    const prefix = route.request().url().slice(-5);
    const lines = ['00D4F6E8FA6EECAD2A3AA415EEC418D38EC:0', '011053FD0102E94D6AE2F8B83D76FAF94F6:1'];
    if (prefix === hex.slice(0, 5)) lines.push(`${hex.slice(5)}:17`);
    await route.fulfill({ status: 200, contentType: 'text/plain', body: lines.join('\r\n') });
  });
  await unlock(page);

  await openEntry(page, forum!, 'Old Forum');
  await openEntry(page, mail!, 'Example Mail');
  await expect(page.getByRole('alert')).toContainText('This password appeared in a known data breach.');
  await expect(page.getByRole('alert')).toContainText('Change it on the site to keep your account safe.');
  expect(requests).toEqual([`https://api.pwnedpasswords.com/range/${hex.slice(0, 5)}`]);
  await shoot(page, 'entry-detail-breached');

  // Stored in the vault file: after a lock the record is still there, and fresh, so nothing is sent again.
  await page.getByRole('button', { name: 'Lock vault' }).click();
  await unlock(page);
  await openEntry(page, mail!, 'Example Mail');
  await expect(page.getByRole('alert')).toContainText('This password appeared in a known data breach.');
  await openEntry(page, forum!, 'Old Forum');
  await expect(page.getByRole('alert')).toHaveCount(0);
  expect(requests).toHaveLength(1);
});

test('screens of a login, a card and an archived SSH key', async ({ page, runner }) => {
  const [login, , card, ssh] = await seedVault(runner, { password: MASTER, entries: entries(Date.now()) });
  await unlock(page);

  await openEntry(page, login!, 'Example Mail');
  await page.getByRole('button', { name: /^Password changed / }).click();
  await expect(page.getByRole('button', { name: 'Show previous password' })).toHaveCount(2);
  await expect(page.getByTitle('This login has a passkey')).toHaveText('jane@example.com');
  await expect(page.getByText('Recovery email', { exact: true })).toBeVisible();
  await shoot(page, 'entry-detail-login');
  // The lower half: custom fields, tags and the times line.
  await page.getByText('Recovery email', { exact: true }).scrollIntoViewIfNeeded();
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await shoot(page, 'entry-detail-login-end');

  await openEntry(page, card!, 'Travel card');
  await expect(page.getByText('Visa •••• 1234')).toBeVisible();
  await expect(page.getByText('27', { exact: true })).toBeVisible();
  await shoot(page, 'entry-detail-card');

  await openEntry(page, ssh!, 'Deploy key');
  await expect(page.getByRole('status')).toContainText('Archived');
  await expect(page.getByText(sshPrints['ed25519']!, { exact: true })).toBeVisible();
  await expect(page.getByText('•'.repeat(48), { exact: true })).toBeVisible();
  await shoot(page, 'entry-detail-ssh-key');
});
