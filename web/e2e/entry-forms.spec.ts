import type { Locator, Page } from '@playwright/test';
import { Secret, TOTP } from 'otpauth';
import { chunkUrl } from './assets';
import type { CommandRunner } from './host';
import { expect, test } from './fixtures';
import { shoot } from './screens';
import { createFirstVault, go, UNLOCKED } from './steps';

const PASSWORD = 'correct horse battery staple';

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
// Each test makes a vault with the real key derivation and takes screenshots on the way.
test.describe.configure({ timeout: 120_000 });

test.beforeEach(async ({ page }) => {
  // Entry ids come from crypto.randomUUID in the page; keeping the ones it hands out lets the tests open an entry
  // by route while the list has no links yet.
  await page.addInitScript(() => {
    const ids: string[] = [];
    const own = crypto.randomUUID.bind(crypto);
    (window as unknown as { __ids: string[] }).__ids = ids;
    crypto.randomUUID = () => {
      const id = own();
      ids.push(id);
      return id;
    };
  });
});

async function lockAndUnlock(page: Page) {
  await page.getByRole('button', { name: 'Lock vault' }).click();
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible();
}

const lastId = (page: Page) => page.evaluate(() => (window as unknown as { __ids: string[] }).__ids.at(-1)!);

/** Saves the form and answers the new entry's id, checked by opening its detail route. */
async function saveNew(page: Page, button: string, name: string): Promise<string> {
  await page.getByRole('button', { name: button }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible();
  await expect(page.getByRole('listitem').filter({ hasText: name })).toBeVisible();
  const id = await lastId(page);
  await go(page, `/vault/${id}`);
  await expect(page.getByRole('heading', { name })).toBeVisible();
  return id;
}

async function edit(page: Page, id: string, heading: string) {
  await go(page, `/vault/${id}/edit`);
  await expect(page.getByRole('heading', { name: heading })).toBeVisible();
}

const field = (page: Page, label: string): Locator => page.getByLabel(label, { exact: true });

test('create an entry of each type, edit it, and find the change after lock and unlock', async ({ page }) => {
  await createFirstVault(page, PASSWORD);

  // Login
  await go(page, '/vault/new/login');
  await expect(page.getByRole('heading', { name: 'New Login' })).toBeVisible();
  await expect(page.getByText('Add the websites this login covers.', { exact: false })).toBeVisible();
  await field(page, 'Name').fill('Mail');
  await page.getByRole('button', { name: 'Add URL' }).click();
  await field(page, 'Website URL').fill('https://mail.example');
  await field(page, 'Username or email').fill('ann@example.com');
  await page.getByRole('button', { name: 'Generate password' }).click();
  await expect(field(page, 'Password')).toHaveValue(/^.{20}$/);
  await field(page, 'Password').fill('first password');
  await page.getByRole('button', { name: 'Scan QR code from current webpage' }).click();
  await expect(
    page.getByText("No QR code found on the page. Make sure it's visible, then retry, or paste the setup key."),
  ).toBeVisible();
  await field(page, 'Authenticator key (TOTP)').fill('otpauth://totp/Mail:ann?secret=JBSWY3DPEHPK3PXP');
  await page.getByRole('button', { name: 'Advanced' }).click();
  await page.getByRole('switch', { name: 'Enable autofill' }).click();
  await field(page, 'Subdomain match').selectOption('exact');
  await page.getByRole('button', { name: 'Add field' }).click();
  await field(page, 'Field name').fill('PIN');
  await field(page, 'Value').fill('4321');
  await page.getByRole('combobox', { name: 'Add a tag' }).fill('work');
  await page.getByRole('combobox', { name: 'Add a tag' }).press('Enter');
  await shoot(page, 'form-login-advanced');
  await page.evaluate(() => {
    (document.activeElement as HTMLElement | null)?.blur();
    window.scrollTo(0, 0);
  });
  await shoot(page, 'form-login');
  const login = await saveNew(page, 'Save Login', 'Mail');

  await edit(page, login, 'Edit Login');
  await expect(field(page, 'Website URL')).toHaveValue('https://mail.example');
  await expect(field(page, 'Field name')).toHaveValue('PIN');
  await expect(page.getByText('work', { exact: true })).toBeVisible();
  await page.getByRole('button', { name: 'Advanced' }).click();
  await expect(page.getByRole('switch', { name: 'Enable autofill' })).toHaveAttribute('aria-checked', 'false');
  await expect(field(page, 'Subdomain match')).toHaveValue('exact');
  await field(page, 'Username or email').fill('ann.b@example.com');
  await page.getByRole('button', { name: 'Update Login' }).click();
  await expect(page.getByRole('heading', { name: 'Mail' })).toBeVisible();

  // Card
  await go(page, '/vault/new/card');
  await expect(page.getByRole('heading', { name: 'New Payment card' })).toBeVisible();
  await field(page, 'Name').fill('Visa');
  await field(page, 'Cardholder name').fill('Ann B');
  await field(page, 'Card number').fill('4111 1111 1111 1111');
  await field(page, 'Month (MM)').fill('04');
  await field(page, 'Year (YY)').fill('29');
  await field(page, 'CVV').fill('123');
  await shoot(page, 'form-card');
  const card = await saveNew(page, 'Save Payment card', 'Visa');
  await edit(page, card, 'Edit Payment card');
  await expect(field(page, 'Card number')).toHaveValue('4111 1111 1111 1111');
  await field(page, 'Year (YY)').fill('2031');
  await page.getByRole('button', { name: 'Update Payment card' }).click();
  await expect(page.getByRole('heading', { name: 'Visa' })).toBeVisible();

  // Note
  await go(page, '/vault/new/note');
  await expect(page.getByRole('heading', { name: 'New Secure note' })).toBeVisible();
  await field(page, 'Title').fill('Door codes');
  await field(page, 'Content').fill('front 1234\nback 5678');
  await shoot(page, 'form-note');
  const note = await saveNew(page, 'Save Secure note', 'Door codes');
  await edit(page, note, 'Edit Secure note');
  await expect(field(page, 'Content')).toHaveValue('front 1234\nback 5678');
  await field(page, 'Content').fill('front 4321');
  await page.getByRole('button', { name: 'Update Secure note' }).click();
  await expect(page.getByRole('heading', { name: 'Door codes' })).toBeVisible();

  // SSH key
  await go(page, '/vault/new/ssh-key');
  await expect(page.getByRole('heading', { name: 'New SSH key' })).toBeVisible();
  await field(page, 'Name').fill('Build server');
  await field(page, 'Public key').fill('ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB8qa9EguIxPzJqkhsfETVOs build');
  await field(page, 'Private key').fill(
    '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaA==\n-----END OPENSSH PRIVATE KEY-----',
  );
  await field(page, 'Passphrase (optional)').fill('pp');
  await shoot(page, 'form-ssh-key');
  const ssh = await saveNew(page, 'Save SSH key', 'Build server');
  await edit(page, ssh, 'Edit SSH key');
  await field(page, 'Name').fill('Build server 2');
  await page.getByRole('button', { name: 'Update SSH key' }).click();
  await expect(page.getByRole('heading', { name: 'Build server 2' })).toBeVisible();

  await lockAndUnlock(page);
  for (const name of ['Mail', 'Visa', 'Door codes', 'Build server 2'])
    await expect(page.getByRole('listitem').filter({ hasText: name })).toBeVisible();

  await edit(page, login, 'Edit Login');
  await expect(field(page, 'Username or email')).toHaveValue('ann.b@example.com');
  await expect(field(page, 'Password')).toHaveValue('first password');
  await expect(field(page, 'Authenticator key (TOTP)')).toHaveValue('otpauth://totp/Mail:ann?secret=JBSWY3DPEHPK3PXP');
  await expect(field(page, 'Value')).toHaveValue('4321');
  await edit(page, card, 'Edit Payment card');
  await expect(field(page, 'Year (YY)')).toHaveValue('2031');
  await edit(page, note, 'Edit Secure note');
  await expect(field(page, 'Content')).toHaveValue('front 4321');
  await edit(page, ssh, 'Edit SSH key');
  await expect(field(page, 'Name')).toHaveValue('Build server 2');
  await expect(field(page, 'Passphrase (optional)')).toHaveValue('pp');
  // Cancel (once the changes are given up) leaves the entry as it was and goes to its detail.
  await field(page, 'Name').fill('Not saved');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Discard' }).click();
  await expect(page.getByRole('heading', { name: 'Build server 2' })).toBeVisible();
});

test('a bad card number shows its text and takes the focus; a named-less custom value is refused', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  // A type that is none of the four gets the login form.
  await go(page, '/vault/new/wifi');
  await expect(page.getByRole('heading', { name: 'New Login' })).toBeVisible();
  await go(page, '/vault/new/card');
  await field(page, 'Name').fill('Broken');
  await field(page, 'Card number').fill('4111 1111 1111 1112');
  await field(page, 'Year (YY)').fill('1999');
  await page.getByRole('button', { name: 'Add field' }).click();
  await field(page, 'Value').fill('secret answer');
  await field(page, 'Name').focus();
  await page.getByRole('button', { name: 'Save Payment card' }).click();
  await expect(page.getByText("Check the digits; that isn't a valid card number.")).toBeVisible();
  await expect(page.getByText('That year is outside the range cards use.')).toBeVisible();
  await expect(page.getByText('Give this field a name.')).toBeVisible();
  await expect(field(page, 'Card number')).toBeFocused();
  await expect(field(page, 'Card number')).toHaveAttribute('aria-invalid', 'true');
  await shoot(page, 'form-card-errors');

  // After the first submission the checks follow every change.
  await field(page, 'Card number').fill('4111 1111 1111');
  await expect(page.getByText("That isn't the right number of digits for this type of card.")).toBeVisible();
  await field(page, 'Card number').fill('4111 1111 1111 1111');
  await field(page, 'Year (YY)').fill('99');
  await expect(page.getByText("Check the digits; that isn't a valid card number.")).toHaveCount(0);
  await page.getByRole('button', { name: 'Save Payment card' }).click();
  await expect(field(page, 'Field name')).toBeFocused();
  await field(page, 'Field name').fill('Security answer');
  await saveNew(page, 'Save Payment card', 'Broken');
});

test('a login saved with only a password is listed and shown as "Untitled item"', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await go(page, '/vault/new/login');
  await field(page, 'Password').fill('only a password');
  await page.getByRole('button', { name: 'Save Login' }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible();
  const open = page.getByRole('button', { name: 'Open Untitled item', exact: true });
  await expect(open).toBeVisible();
  await expect(open).toContainText('Untitled item');
  await open.click();
  await expect(page.getByRole('heading', { name: 'Untitled item', exact: true })).toBeVisible();
});

/** Records the preference writes of the generator settings that reach the dispatcher. */
function recordGeneratorWrites(runner: CommandRunner): unknown[] {
  const writes: unknown[] = [];
  const call = runner.call.bind(runner);
  runner.call = (cmd, argsJson, window) => {
    if (cmd === 'storage_set_meta') {
      const args = JSON.parse(argsJson) as { key: string; value: unknown };
      if (args.key === 'pref.generator') writes.push(args.value);
    }
    return call(cmd, argsJson, window);
  };
  return writes;
}

test('the generator panel: value, debounced settings write flushed on close, last class kept', async ({
  page,
  runner,
}) => {
  await page.clock.install();
  await createFirstVault(page, PASSWORD);
  const writes = recordGeneratorWrites(runner);
  await go(page, '/vault/new/login');
  await page.getByRole('button', { name: 'Generate strong password' }).click();
  const dialog = page.getByRole('dialog');
  await expect(dialog.getByRole('heading', { name: 'Generate password' })).toBeVisible();
  const value = dialog.getByRole('status', { name: 'Generated value' });
  await expect(value).toHaveText(/^.{20}$/);
  await shoot(page, 'generator-panel');

  await page.clock.pauseAt(Date.now() + 60_000);
  const slider = dialog.getByRole('slider', { name: 'Length' });
  for (const length of ['24', '27', '30']) await slider.fill(length);
  await expect(value).toHaveText(/^.{30}$/);
  await page.clock.runFor(399);
  expect(writes).toHaveLength(0);
  await page.clock.runFor(1);
  await expect.poll(() => writes.length).toBe(1);
  expect(writes[0]).toMatchObject({ length: 30, mode: 'password' });

  // Only 0-9 left on: unchecking it leaves it checked.
  for (const name of ['a-z', 'A-Z', '!@#']) await dialog.getByRole('checkbox', { name, exact: true }).uncheck();
  await expect(value).toHaveText(/^[0-9]{30}$/);
  await dialog.getByRole('checkbox', { name: '0-9', exact: true }).click();
  await expect(dialog.getByRole('checkbox', { name: '0-9', exact: true })).toBeChecked();
  await expect(value).toHaveText(/^[0-9]{30}$/);

  await dialog.getByRole('button', { name: 'Passphrase' }).click();
  await dialog.getByLabel('Separator').selectOption({ label: 'None' });
  await expect(value).toHaveText(/^[a-z-]+$/);
  await shoot(page, 'generator-panel-passphrase');
  await dialog.getByRole('button', { name: 'Password', exact: true }).click();
  await slider.fill('16');
  // Closing within the 400 ms writes the pending settings at once.
  await page.clock.runFor(100);
  expect(writes).toHaveLength(1);
  await dialog.getByRole('button', { name: 'Use password' }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => writes.length).toBe(2);
  expect(writes[1]).toMatchObject({ length: 16, lowercase: false, digits: true, separator: '' });
  await expect(field(page, 'Password')).toHaveValue(/^[0-9]{16}$/);

  // The next opening starts from the stored settings.
  await page.getByRole('button', { name: 'Generate strong password' }).click();
  await expect(page.getByRole('dialog').getByRole('status', { name: 'Generated value' })).toHaveText(/^[0-9]{16}$/);
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.clock.runFor(1000);
  expect(writes).toHaveLength(2);
});

/** Hands a text to the setup screen the way a shell's pending key would, through the page's own hand-over slot. */
async function handOver(page: Page, text: string) {
  await page.evaluate(
    async ([url, value]) => {
      const main = (await import(url)) as { totpHandover: { put(text: string): void } };
      main.totpHandover.put(value);
    },
    [chunkUrl('main'), text] as const,
  );
}

test('one-time codes: the setup screen and a pasted key, with the code on the detail screen', async ({ page }) => {
  const at = new Date('2030-01-01T00:00:10Z');
  await page.clock.setFixedTime(at);
  const expected = new TOTP({ secret: Secret.fromBase32('JBSWY3DPEHPK3PXP') }).generate({ timestamp: at.getTime() });
  const code = (p: Page) => p.getByText('Verification code (TOTP)').locator('xpath=following-sibling::div[1]');
  await createFirstVault(page, PASSWORD);

  // Without a hand-over the route is replaced by the list.
  await go(page, '/vault/totp-setup');
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible();

  // A key pasted into a login's form.
  await go(page, '/vault/new/login');
  await field(page, 'Name').fill('Existing');
  await field(page, 'Username or email').fill('ann');
  const existing = await saveNew(page, 'Save Login', 'Existing');
  await edit(page, existing, 'Edit Login');
  await field(page, 'Authenticator key (TOTP)').fill('otpauth://totp/Existing:ann?secret=JBSWY3DPEHPK3PXP');
  await page.getByRole('button', { name: 'Update Login' }).click();
  await expect(code(page)).toHaveText(`${expected.slice(0, 3)}${expected.slice(3)}`);

  // A handed-over key that cannot be used.
  await handOver(page, 'otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP&counter=1');
  await go(page, '/vault/totp-setup');
  await expect(page.getByRole('heading', { name: "Can't save this code" })).toBeVisible();
  await shoot(page, 'totp-setup-failure');
  await page.getByRole('button', { name: 'Back to vault' }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible();

  // A handed-over key saved to a new login.
  await handOver(page, 'otpauth://totp/GitHub:ann%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=GitHub');
  await go(page, '/vault/totp-setup');
  await expect(page.getByRole('heading', { name: 'GitHub' })).toBeVisible();
  await expect(page.getByRole('button', { name: /Existing/ })).toContainText('Replaces code');
  await shoot(page, 'totp-setup');
  await page.getByRole('button', { name: 'Save to a new login' }).click();
  await expect(page.getByRole('heading', { name: 'New Login' })).toBeVisible();
  await expect(field(page, 'Name')).toHaveValue('GitHub');
  await expect(field(page, 'Username or email')).toHaveValue('ann@example.com');
  await saveNew(page, 'Save Login', 'GitHub');
  await expect(code(page)).toHaveText(`${expected.slice(0, 3)}${expected.slice(3)}`);
});
