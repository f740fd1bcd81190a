// Enrolment between two Chromium pages, each on its own real dispatcher and data directory, meeting on the project's
// relay over the relayed transport: the inviting page shows a pairing code, the joining page types it, both show the
// same symbols, and only an approval sends the vault.
import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { expect, test } from '@playwright/test';
import { chromiumLaunchOptions, CommandRunner, connectHost, servePages, type PageServer } from './host';
import { shoot } from './screens';
import { go, UNLOCKED } from './steps';
import { seedVault } from './vault-seed';

const PASSWORD = 'correct horse battery staple';
const relayMain = new URL('../../tools/relay/main.mjs', import.meta.url).pathname;
const SAS = /\d{4} \d{4} \d{4}/;

let server: PageServer;
let relay: ChildProcess;
let relayUrl: string;
let browser: Browser;
const opened: { context: BrowserContext; runner: CommandRunner }[] = [];

// Each test runs several real key derivations on two dispatchers.
test.describe.configure({ mode: 'serial', timeout: 240_000 });

test.beforeAll(async () => {
  server = await servePages();
  relay = spawn(process.execPath, [relayMain, '--port', '0', '--quiet'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = (await once(relay.stdout!.setEncoding('utf8'), 'data')) as [string];
  relayUrl = /listening on (\S+)/.exec(line)![1]!;
  // A page answered through the test's route counts as a public origin, which may not reach loopback otherwise.
  browser = await chromium.launch({
    ...chromiumLaunchOptions,
    args: [...(chromiumLaunchOptions.args ?? []), '--disable-features=LocalNetworkAccessChecks'],
  });
});

test.afterEach(async () => {
  for (const { context, runner } of opened.splice(0)) {
    await context.close();
    await runner.close();
  }
});

test.afterAll(async () => {
  await browser?.close();
  if (relay && relay.exitCode === null) {
    relay.kill('SIGTERM');
    await once(relay, 'exit');
  }
  await server?.close();
});

/** A page of its own on a fresh runner; without WebRTC, as in the desktop's web view, so data is relayed. */
async function openDevice(): Promise<{ page: Page; runner: CommandRunner }> {
  const runner = await CommandRunner.start();
  const context = await browser.newContext({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
  opened.push({ context, runner });
  await connectHost(context, runner);
  // The program's policy allows secure relays only; the test relay speaks plain ws: on 127.0.0.1.
  const relayHost = new URL(relayUrl).host;
  await context.route(`${server.origin}/**`, async (route) => {
    const response = await route.fetch();
    const headers = response.headers();
    const policy = headers['content-security-policy'];
    if (policy)
      headers['content-security-policy'] = policy.replace(
        "connect-src 'self'",
        `connect-src 'self' ws://${relayHost} http://${relayHost}`,
      );
    await route.fulfill({ response, headers });
  });
  await context.addInitScript(() => {
    Object.defineProperty(window, 'RTCPeerConnection', { value: undefined, configurable: true });
  });
  const page = await context.newPage();
  return { page, runner };
}

/** A device with an unlocked vault holding one login, on the sync tab with the test relay set. */
async function inviter(): Promise<Page> {
  const { page, runner } = await openDevice();
  await seedVault(runner, {
    password: PASSWORD,
    entries: [
      {
        type: 'login',
        name: 'GitHub',
        notes: '',
        customFields: [],
        createdAt: 1,
        updatedAt: 1,
        lastUsedAt: null,
        tags: [],
        urls: ['https://github.com'],
        username: 'octo',
        password: 'hunter2',
        autofillEnabled: true,
        autoSubmit: false,
        subdomainMatch: 'etld1',
      } as never,
    ],
  });
  await page.goto(server.origin);
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible({ timeout: 30_000 });
  await go(page, '/settings?tab=sync');
  const section = page.getByRole('region', { name: 'Device sync' });
  await section.getByRole('button', { name: 'Advanced' }).click();
  await section.getByLabel('Nostr relay URL').fill(relayUrl);
  await section.getByLabel('TURN / ICE servers URL').fill(`${relayUrl.replace(/^ws:/, 'http:')}/ice-servers`);
  return page;
}

/** Starts an invite from the sync tab and answers the pairing code it shows. */
async function invite(page: Page): Promise<string> {
  await page
    .getByRole('region', { name: 'Device sync' })
    .getByRole('button', { name: /^Add (a|another) device$/ })
    .click();
  const dialog = page.getByRole('dialog');
  await expect(dialog.getByRole('heading', { name: "Confirm it's you" })).toBeVisible();
  await dialog.getByLabel('Master password').fill(PASSWORD);
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await expect(page.getByRole('dialog').getByRole('img', { name: 'Pairing code' })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByText(/^Expires in [23]:\d\d · keep this window open/)).toBeVisible();
  return page.getByRole('dialog').getByRole('textbox', { name: 'Pairing code' }).inputValue();
}

async function startJoin(page: Page, code: string, password = PASSWORD) {
  await page.goto(server.origin);
  await page.getByRole('button', { name: 'Create your vault' }).click();
  await page.getByRole('tab', { name: 'Join a device' }).click();
  await page.getByLabel('Pairing code').fill(code);
  await page.getByLabel('Master password').fill(password);
  await page.getByRole('button', { name: 'Join vault' }).click();
}

test('invite, the same symbols on both pages, approval: the joiner is unlocked and both list two devices', async () => {
  const a = await inviter();
  const code = await invite(a);
  const { page: b } = await openDevice();
  await startJoin(b, code);

  const approval = a.getByRole('dialog').filter({ has: a.getByRole('heading', { name: 'Is this your device?' }) });
  await expect(approval).toBeVisible({ timeout: 60_000 });
  await expect(b.getByRole('heading', { name: 'Check this matches' })).toBeVisible();
  const shownA = SAS.exec((await approval.textContent()) ?? '')?.[0];
  const shownB = SAS.exec((await b.locator('body').textContent()) ?? '')?.[0];
  expect(shownA).toBeDefined();
  expect(shownA).toBe(shownB);
  const symbols = async (scope: ReturnType<Page['locator']>) =>
    (await scope.getByRole('listitem').allTextContents()).join('|');
  expect(await symbols(approval)).toBe(await symbols(b.locator('body')));
  await expect(approval).toContainText('It calls itself "');
  await shoot(a, 'enrol-approval');
  await shoot(b, 'enrol-joiner-symbols');

  await approval.getByRole('button', { name: 'They match, approve' }).click();
  await expect(b.getByRole('heading', { name: UNLOCKED })).toBeVisible({ timeout: 60_000 });
  await expect(b.getByText('GitHub')).toBeVisible();

  const sectionA = a.getByRole('region', { name: 'Device sync' });
  await expect(sectionA.getByText('Synced · 2 devices')).toBeVisible();
  await expect(sectionA.getByRole('list', { name: 'Devices' }).getByRole('listitem')).toHaveCount(2);
  await go(b, '/settings?tab=sync');
  const sectionB = b.getByRole('region', { name: 'Device sync' });
  await expect(sectionB.getByText('Synced · 2 devices')).toBeVisible();
  await expect(sectionB.getByRole('listitem').first()).toContainText('This device');
  await shoot(a, 'settings-device-sync');
});

test('a rejection sends nothing: the joiner is told and the roster keeps one device', async () => {
  const a = await inviter();
  const code = await invite(a);
  const { page: b } = await openDevice();
  await startJoin(b, code);
  const approval = a.getByRole('dialog').filter({ has: a.getByRole('heading', { name: 'Is this your device?' }) });
  await expect(approval).toBeVisible({ timeout: 60_000 });
  await approval.getByRole('button', { name: 'Reject' }).click();
  await expect(
    b.getByText("Your other device didn't confirm this pairing. That code is now used up.", { exact: false }),
  ).toBeVisible({ timeout: 30_000 });
  await expect(b.getByRole('button', { name: 'Join vault' })).toBeEnabled();
  await expect(
    a.getByRole('region', { name: 'Device sync' }).getByText('Waiting for a device to join…', { exact: true }),
  ).toBeVisible();
});

test('an expired code is refused before anything starts', async () => {
  const body = {
    v: 1,
    groupKey: 'Zw==',
    inviterPub: 'aW52aXRlcg==',
    psk: 'cHNr',
    relay: relayUrl,
    exp: Date.now() - 61_000,
  };
  const code = `corvane-pair-1.${Buffer.from(JSON.stringify(body)).toString('base64')}`;
  const { page } = await openDevice();
  await startJoin(page, code);
  await expect(page.getByText('That pairing code has expired. Generate a new one and try again.')).toBeVisible();
  await expect(page.getByLabel('Pairing code')).toHaveValue(code);
});
