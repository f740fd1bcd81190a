import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import type { CommandRunner } from './host';
import { expect, test } from './fixtures';
import { shoot } from './screens';
import { createFirstVault, go, UNLOCKED } from './steps';

const PASSWORD = 'correct horse battery staple';
const NEW_PASSWORD = 'a completely new and longer passphrase 42';

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
// Each test makes a vault with the real key derivation.
test.describe.configure({ timeout: 180_000 });

async function openTab(page: Page, tab: string) {
  await go(page, `/settings?tab=${tab}`);
  await expect(page.getByRole('navigation', { name: 'Settings sections' })).toBeVisible();
}

async function lock(page: Page) {
  await page.getByRole('button', { name: 'Lock vault' }).click();
  await expect(page.getByRole('button', { name: 'Unlock Vault' })).toBeVisible();
}

async function unlock(page: Page, password: string) {
  await page.getByLabel('Master password').fill(password);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
}

test('every tab of the settings screen, in both themes and both window sizes', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  for (const tab of ['general', 'security', 'backups', 'aliases', 'sync', 'about']) {
    await openTab(page, tab);
    const current = page.getByRole('navigation', { name: 'Settings sections' }).locator('[aria-current="page"]');
    await expect(current).toHaveCount(1);
    await shoot(page, `settings-${tab}`);
  }
  // Any other tab value shows the general tab.
  await go(page, '/settings?tab=elsewhere');
  await expect(page.getByRole('region', { name: 'General' })).toBeVisible();
});

test('clicking tabs adds no history entry: the back button leaves the settings screen', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await page.getByRole('button', { name: 'Settings' }).click();
  const tabs = page.getByRole('navigation', { name: 'Settings sections' });
  await tabs.getByRole('button', { name: 'Security' }).click();
  const security = page.getByRole('region', { name: 'Security' });
  await expect(security).toBeVisible();
  // No section named here that this desktop does not have.
  await expect(security).not.toContainText('Tap to unlock');
  await expect(security).toContainText('this desktop has no other way to unlock your vault');
  await tabs.getByRole('button', { name: 'Aliases' }).click();
  await expect(page.getByRole('region', { name: 'Alias provider' })).toBeVisible();
  // Choices in words, not the provider's ids.
  await expect(page.getByLabel('Alias format')).toContainText('Random characters');
  await expect(page.getByLabel('Alias format')).not.toContainText('random_characters');
  await expect(tabs.getByRole('button', { name: 'Aliases' })).toHaveAttribute('aria-current', 'page');
  await page.getByRole('button', { name: 'Go back' }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible();
});

test('a narrow window shows the right-edge fade until the tab strip is scrolled to its end', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await page.setViewportSize({ width: 320, height: 480 });
  await openTab(page, 'general');
  const fade = (side: string) => page.locator(`[data-fade="${side}"]`);
  await expect(fade('right')).toBeVisible();
  await expect(fade('left')).toHaveCount(0);
  await page.getByRole('navigation', { name: 'Settings sections' }).evaluate((el) => (el.scrollLeft = el.scrollWidth));
  await expect(fade('right')).toHaveCount(0);
  await expect(fade('left')).toBeVisible();
});

test('change the master password, then unlock with the new one only', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await openTab(page, 'security');
  await page.getByRole('button', { name: 'Change', exact: true }).click();
  // Too short, then long but weak: the weak one needs an explicit yes.
  await page.getByLabel('Current password').fill(PASSWORD);
  await page.getByLabel('New password', { exact: true }).fill('short12');
  await page.getByLabel('Confirm new password').fill('short12');
  await page.getByRole('button', { name: 'Update password' }).click();
  await expect(page.getByText('Use at least 8 characters.')).toBeVisible();
  await page.getByLabel('New password', { exact: true }).fill('password1');
  await page.getByLabel('Confirm new password').fill('password1');
  await expect(page.getByText('This password is weak.', { exact: false })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Update password' })).toBeDisabled();
  await page.getByLabel('Use this password anyway').check();
  await expect(page.getByRole('button', { name: 'Update password' })).toBeEnabled();
  await page.getByRole('button', { name: 'Cancel' }).click();

  await page.getByRole('button', { name: 'Change', exact: true }).click();
  await page.getByLabel('Current password').fill('not the password');
  await page.getByLabel('New password', { exact: true }).fill(NEW_PASSWORD);
  await page.getByLabel('Confirm new password').fill(NEW_PASSWORD);
  await page.getByRole('button', { name: 'Update password' }).click();
  await expect(page.getByText('Current password is incorrect')).toBeVisible();
  // The typed passwords were dropped once the call had them: all three are typed again.
  await expect(page.getByLabel('Current password')).toHaveValue('');
  await expect(page.getByLabel('New password', { exact: true })).toHaveValue('');
  await page.getByLabel('Current password').fill(PASSWORD);
  await page.getByLabel('New password', { exact: true }).fill(NEW_PASSWORD);
  await page.getByLabel('Confirm new password').fill(NEW_PASSWORD);
  await page.getByRole('button', { name: 'Update password' }).click();
  await expect(page.getByText('Master password updated.')).toBeVisible({ timeout: 60_000 });

  await lock(page);
  await unlock(page, PASSWORD);
  await expect(page.getByText('Incorrect master password')).toBeVisible({ timeout: 60_000 });
  await unlock(page, NEW_PASSWORD);
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible({ timeout: 60_000 });
});

test('a new recovery code unlocks the vault', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await openTab(page, 'security');
  await page.getByRole('button', { name: 'Reset' }).click();
  await page.getByRole('textbox', { name: 'Master password' }).fill('wrong');
  await page.getByRole('button', { name: 'Confirm' }).click();
  await expect(page.getByText('Incorrect master password')).toBeVisible({ timeout: 60_000 });
  await page.getByRole('textbox', { name: 'Master password' }).fill(PASSWORD);
  await page.getByRole('button', { name: 'Confirm' }).click();
  await expect(page.getByRole('heading', { name: 'Your new recovery code' })).toBeVisible({ timeout: 60_000 });
  const code = (await page.getByLabel('Recovery code', { exact: true }).textContent())!.trim();
  expect(code.length).toBeGreaterThan(10);
  // Escape does not close it: the code is shown once.
  await page.keyboard.press('Escape');
  await expect(page.getByRole('heading', { name: 'Your new recovery code' })).toBeVisible();
  await page.getByRole('button', { name: 'Done' }).click();

  await lock(page);
  await page.getByRole('button', { name: 'Unlock with recovery code' }).click();
  await page.getByLabel('Recovery code').fill(code);
  await page.getByRole('button', { name: 'Unlock', exact: true }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible({ timeout: 60_000 });
});

test('delete the vault with its password', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await openTab(page, 'general');
  await page.getByRole('button', { name: 'Delete this vault' }).click();
  await expect(page.getByText('This removes the vault from this device.', { exact: false })).toBeVisible();
  await page.getByLabel('Master password').fill('wrong');
  await page.getByRole('button', { name: 'Delete this vault' }).click();
  await expect(page.getByText('That password is incorrect.')).toBeVisible({ timeout: 60_000 });
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Delete this vault' }).click();
  await expect(page.getByRole('button', { name: 'Create your vault' })).toBeVisible({ timeout: 60_000 });
});

test('theme and language switch at once, without a reload', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await openTab(page, 'general');
  await page.evaluate(() => ((window as unknown as { __kept: number }).__kept = 42));

  await page.getByLabel('Mode').selectOption('dark');
  await expect(page.locator('html')).toHaveClass(/\bdark\b/);
  await page.getByLabel('Mode').selectOption('light');
  await expect(page.locator('html')).not.toHaveClass(/\bdark\b/);

  await page.getByLabel('Language').selectOption('de');
  await expect(page.getByRole('region', { name: 'Allgemein' })).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('lang', 'de');
  await page.getByLabel('Sprache').selectOption('system');
  await expect(page.getByRole('region', { name: 'General' })).toBeVisible();
  await page.getByLabel('Modus').or(page.getByLabel('Mode')).selectOption('system');

  expect(await page.evaluate(() => (window as unknown as { __kept?: number }).__kept)).toBe(42);
});

test('seven quick clicks on the version open the feature flags dialog', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await openTab(page, 'about');
  const version = page.getByRole('region', { name: 'About' }).getByRole('button');
  for (let i = 0; i < 6; i++) await version.click();
  await expect(page.getByRole('heading', { name: 'Feature flags' })).toHaveCount(0);
  await version.click();
  await expect(page.getByRole('heading', { name: 'Feature flags' })).toBeVisible();
  // The override shows the rotate-secret section on the security tab.
  await page.getByRole('checkbox').first().check();
  await page.getByRole('button', { name: 'Close' }).filter({ hasText: 'Close' }).click();
  await openTab(page, 'security');
  await expect(page.getByRole('button', { name: "Rotate this vault's secret" })).toBeVisible();
});

// Providers on this machine, answering as Addy and SimpleLogin document their APIs. Each wants its own header.
async function startProviders() {
  const seen: { path: string; auth: string | undefined; body: string }[] = [];
  const reply = (status: number, body: unknown) => ({ status, body: JSON.stringify(body) });
  const route = (path: string, headers: IncomingMessage['headers']) => {
    if (path.startsWith('/addy/')) {
      if (headers['authorization'] !== 'Bearer addy-test-key') return reply(401, { message: 'Unauthenticated.' });
      if (path === '/addy/api/v1/account-details') return reply(200, { data: { username: 'me' } });
      if (path === '/addy/api/v1/domain-options')
        return reply(200, {
          data: ['anonaddy.me', 'me.example'],
          sharedDomains: ['anonaddy.me'],
          defaultAliasDomain: 'anonaddy.me',
        });
      if (path === '/addy/api/v1/aliases') return reply(201, { data: { email: 'x7y8@anonaddy.me' } });
    }
    if (path.startsWith('/sl/')) {
      if (headers['authentication'] !== 'sl-test-key') return reply(401, { error: 'Wrong api key' });
      if (path === '/sl/api/user_info') return reply(200, { email: 'me@example.org', is_premium: false });
      if (path === '/sl/api/v5/alias/options')
        return reply(200, { can_create: true, suffixes: [{ suffix: '.abc@sl.example', signed_suffix: 'signed' }] });
      if (path === '/sl/api/alias/random/new') return reply(201, { email: 'shop.fancy@sl.example' });
    }
    return reply(404, { error: 'not found' });
  };
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const path = new URL(req.url ?? '/', 'http://x').pathname;
      const auth = req.headers['authorization'] ?? req.headers['authentication'];
      seen.push({ path, auth: typeof auth === 'string' ? auth : undefined, body: Buffer.concat(chunks).toString() });
      const { status, body } = route(path, req.headers);
      res.writeHead(status, { 'Content-Type': 'application/json' }).end(body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, seen };
}

/** Outbound requests need the program's `http_send`; without it there is nothing to test here. */
async function httpSendAvailable(runner: CommandRunner, origin: string): Promise<boolean> {
  const line = await runner.call(
    'http_send',
    JSON.stringify({ method: 'GET', url: `${origin}/`, headers: {} }),
    'main',
  );
  return !/not available/i.test(line);
}

async function aliasFromLoginForm(page: Page): Promise<void> {
  await go(page, '/vault/new/login');
  await page.getByRole('button', { name: 'Add URL' }).click();
  await page.getByLabel('Website URL').fill('shop.example.com/cart');
  await page.getByRole('button', { name: 'Generate email alias' }).click();
}

test('connect SimpleLogin, check the key, and fill a login with a new alias', async ({ page, runner }) => {
  const provider = await startProviders();
  try {
    test.skip(!(await httpSendAvailable(runner, provider.origin)), 'this build has no outbound requests');
    provider.seen.length = 0;
    await createFirstVault(page, PASSWORD);
    await openTab(page, 'aliases');
    await page.getByLabel('Provider', { exact: true }).selectOption('simplelogin');
    await page.getByRole('button', { name: 'Advanced' }).click();
    await page.getByLabel('Server URL').fill('http://192.0.2.1');
    await expect(page.getByText('Use an https:// address.', { exact: false })).toBeVisible();
    await page.getByLabel('Server URL').fill(`${provider.origin}/sl`);
    await page.getByLabel(/^API key/).fill('wrong-key');
    await page.getByRole('button', { name: 'Check key' }).click();
    await expect(page.getByText('The provider rejected this API key. Wrong api key')).toBeVisible();
    await page.getByLabel(/^API key/).fill('sl-test-key');
    await page.getByLabel(/^API key/).blur();
    await page.getByRole('button', { name: 'Check key' }).click();
    await expect(page.getByText('Connected.')).toBeVisible();
    await expect(page.getByLabel('API key (leave blank to keep the saved one)')).toBeVisible();
    // Nothing was ever sent to the refused address.
    expect(provider.seen.every((r) => r.path.startsWith('/sl/'))).toBe(true);

    await aliasFromLoginForm(page);
    await expect(page.getByLabel('Username or email')).toHaveValue('shop.fancy@sl.example');
    expect(provider.seen.at(-1)).toMatchObject({ path: '/sl/api/alias/random/new', auth: 'sl-test-key' });
  } finally {
    provider.server.close();
  }
});

test('connect Addy, take its default domain, and fill a login with a new alias', async ({ page, runner }) => {
  const provider = await startProviders();
  try {
    test.skip(!(await httpSendAvailable(runner, provider.origin)), 'this build has no outbound requests');
    await createFirstVault(page, PASSWORD);
    await openTab(page, 'aliases');
    await expect(page.getByText('Check the key first, to load the choices this provider needs.')).toBeVisible();
    await page.getByRole('button', { name: 'Advanced' }).click();
    await page.getByLabel('Server URL').fill(`${provider.origin}/addy`);
    await page.getByLabel(/^API key/).fill('addy-test-key');
    await page.getByRole('button', { name: 'Check key' }).click();
    await expect(page.getByText('Connected.')).toBeVisible();
    await expect(page.getByLabel('Alias domain')).toHaveValue('anonaddy.me');
    await expect(page.getByRole('option', { name: 'me.example (your domain)' })).toBeAttached();

    await aliasFromLoginForm(page);
    await expect(page.getByLabel('Username or email')).toHaveValue('x7y8@anonaddy.me');
    const sent = provider.seen.at(-1)!;
    expect(sent.path).toBe('/addy/api/v1/aliases');
    expect(JSON.parse(sent.body)).toEqual({ domain: 'anonaddy.me', description: 'Corvane (shop.example.com)' });
  } finally {
    provider.server.close();
  }
});

test('an own domain makes addresses without any request', async ({ page }) => {
  await createFirstVault(page, PASSWORD);
  await openTab(page, 'aliases');
  await page.getByLabel('Provider', { exact: true }).selectOption('catchall');
  await page.getByLabel('Your domain').fill('https://mine.example');
  await expect(page.getByText("That doesn't look like a domain.", { exact: false })).toBeVisible();
  await page.getByLabel('Your domain').fill('mine.example');
  await page.getByLabel('Alias style').selectOption('characters');
  await expect(page.getByRole('button', { name: 'Disconnect' })).toBeVisible();

  await aliasFromLoginForm(page);
  await expect(page.getByLabel('Username or email')).toHaveValue(/^[a-km-np-z2-9]{10}@mine\.example$/);
});

// DuckDuckGo and Firefox Relay have fixed addresses. The runner connects those names to a local HTTPS server
// whose certificate comes from a throwaway authority made here; nothing leaves the machine.
const FIXED_HOSTS = ['quack.duckduckgo.com', 'relay.firefox.com'];

interface FixedHosts {
  port: number;
  caFile: string;
  seen: { host: string; method: string; path: string; auth: string | undefined; body: string }[];
}

function makeCertificates(dir: string) {
  const openssl = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(
    'req',
    '-x509',
    ...ec,
    '-keyout',
    'ca.key',
    '-out',
    'ca.pem',
    '-days',
    '1',
    '-subj',
    '/CN=Corvane e2e CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign',
  );
  openssl('req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', `/CN=${FIXED_HOSTS[0]}`);
  writeFileSync(join(dir, 'server.ext'), `subjectAltName=${FIXED_HOSTS.map((h) => `DNS:${h}`).join(',')}\n`);
  openssl(
    'x509',
    '-req',
    '-in',
    'server.csr',
    '-CA',
    'ca.pem',
    '-CAkey',
    'ca.key',
    '-CAcreateserial',
    '-out',
    'server.pem',
    '-days',
    '1',
    '-extfile',
    'server.ext',
  );
}

// Answers as DuckDuckGo's and Relay's APIs do, each under its own host name and token scheme.
function fixedHostRoute(host: string, method: string, path: string, auth: string | undefined) {
  const reply = (status: number, body: unknown) => ({ status, body: JSON.stringify(body) });
  if (host === 'quack.duckduckgo.com') {
    if (auth !== 'Bearer duck-test-key') return reply(401, { error: 'Unauthorized' });
    if (method === 'GET' && path === '/api/email/dashboard') return reply(200, { user: { username: 'quackme' } });
    if (method === 'POST' && path === '/api/email/addresses') return reply(201, { address: 'k3yp4d9x' });
  }
  if (host === 'relay.firefox.com') {
    if (auth !== 'Token relay-test-key') return reply(401, { detail: 'Invalid token.' });
    if (method === 'GET' && path === '/api/v1/profiles/')
      return reply(200, [{ has_premium: false, email: 'me@example.org' }]);
    if (method === 'GET' && path === '/api/v1/relayaddresses/') return reply(200, [{ id: 1 }, { id: 2 }]);
    if (method === 'POST' && path === '/api/v1/relayaddresses/')
      return reply(201, { id: 3, full_address: 'q8w2e4r6@mozmail.com' });
  }
  return reply(404, { error: 'not found' });
}

const fixedHostTest = test.extend<{ fixedHosts: FixedHosts }>({
  fixedHosts: async ({}, use) => {
    const dir = mkdtempSync(join(tmpdir(), 'corvane-e2e-tls-'));
    makeCertificates(dir);
    const seen: FixedHosts['seen'] = [];
    const server = createHttpsServer(
      { key: readFileSync(join(dir, 'server.key')), cert: readFileSync(join(dir, 'server.pem')) },
      (req, res) => {
        const chunks: Buffer[] = [];
        req.on('data', (c: Buffer) => chunks.push(c));
        req.on('end', () => {
          const host = (req.headers.host ?? '').replace(/:443$/, '');
          const path = new URL(req.url ?? '/', 'https://x').pathname;
          const auth = req.headers.authorization;
          seen.push({ host, method: req.method ?? '', path, auth, body: Buffer.concat(chunks).toString() });
          const { status, body } = fixedHostRoute(host, req.method ?? '', path, auth);
          res.writeHead(status, { 'Content-Type': 'application/json' }).end(body);
        });
      },
    );
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    await use({ port: (server.address() as AddressInfo).port, caFile: join(dir, 'ca.pem'), seen });
    await new Promise((done) => server.close(done));
    rmSync(dir, { recursive: true, force: true });
  },
  runnerArgs: async ({ fixedHosts }, use) => {
    await use([
      ...FIXED_HOSTS.flatMap((h) => ['--http-connect-to', `${h}:443:127.0.0.1:${fixedHosts.port}`]),
      '--http-ca',
      fixedHosts.caFile,
    ]);
  },
});

fixedHostTest.describe('providers at fixed addresses', () => {
  fixedHostTest(
    'connect DuckDuckGo, check the key, and fill a login with a new alias',
    async ({ page, runner, fixedHosts }) => {
      fixedHostTest.skip(
        !(await httpSendAvailable(runner, 'https://quack.duckduckgo.com')),
        'this build has no outbound requests',
      );
      fixedHosts.seen.length = 0;
      await createFirstVault(page, PASSWORD);
      await openTab(page, 'aliases');
      await page.getByLabel('Provider', { exact: true }).selectOption('duckduckgo');
      await expect(page.getByRole('button', { name: 'Advanced' })).toHaveCount(0);
      await page.getByLabel(/^API key/).fill('wrong-key');
      await page.getByRole('button', { name: 'Check key' }).click();
      await expect(page.getByRole('alert')).toContainText('The provider rejected this API key.');
      await page.getByLabel(/^API key/).fill('duck-test-key');
      await page.getByRole('button', { name: 'Check key' }).click();
      await expect(page.getByRole('status').filter({ hasText: 'Connected.' })).toBeVisible();

      await aliasFromLoginForm(page);
      await expect(page.getByLabel('Username or email')).toHaveValue('k3yp4d9x@duck.com');
      expect(fixedHosts.seen.at(-1)).toMatchObject({
        host: 'quack.duckduckgo.com',
        method: 'POST',
        path: '/api/email/addresses',
        auth: 'Bearer duck-test-key',
      });
      expect(fixedHosts.seen.every((r) => r.host === 'quack.duckduckgo.com')).toBe(true);
    },
  );

  fixedHostTest(
    'connect Firefox Relay, see the free quota, and fill a login with a new mask',
    async ({ page, runner, fixedHosts }) => {
      fixedHostTest.skip(
        !(await httpSendAvailable(runner, 'https://relay.firefox.com')),
        'this build has no outbound requests',
      );
      fixedHosts.seen.length = 0;
      await createFirstVault(page, PASSWORD);
      await openTab(page, 'aliases');
      await page.getByLabel('Provider', { exact: true }).selectOption('relay');
      await page.getByLabel(/^API key/).fill('not-a-relay-key');
      await page.getByRole('button', { name: 'Check key' }).click();
      await expect(page.getByRole('alert')).toContainText('The provider rejected this API key.');
      await page.getByLabel(/^API key/).fill('relay-test-key');
      await page.getByRole('button', { name: 'Check key' }).click();
      await expect(page.getByText('Connected. 2 of 5 aliases used.')).toBeVisible();

      await aliasFromLoginForm(page);
      await expect(page.getByLabel('Username or email')).toHaveValue('q8w2e4r6@mozmail.com');
      const sent = fixedHosts.seen.at(-1)!;
      expect(sent).toMatchObject({
        host: 'relay.firefox.com',
        method: 'POST',
        path: '/api/v1/relayaddresses/',
        auth: 'Token relay-test-key',
      });
      expect(JSON.parse(sent.body)).toMatchObject({ enabled: true, generated_for: 'shop.example.com' });
      expect(fixedHosts.seen.every((r) => r.host === 'relay.firefox.com')).toBe(true);
    },
  );
});
