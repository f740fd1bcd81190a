// Two or more devices of one sync group in one test: each a Chromium page in a context of its own, on its own real
// dispatcher and data directory, all meeting on the project's relay program on 127.0.0.1. The relay and the browser
// live as long as the worker; the devices as long as the test.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { expect, test as base } from './fixtures';
import { allowTestRelay, chromiumLaunchOptions, CommandRunner, connectHost } from './host';
import { go, UNLOCKED } from './steps';
import { seedVault, type SeedOptions } from './vault-seed';

export { expect };

const relayMain = new URL('../../tools/relay/main.mjs', import.meta.url).pathname;

export interface Relay {
  /** "ws://127.0.0.1:port" */
  url: string;
  /** The relay's own ICE list, as a page's "TURN / ICE servers URL" setting names it. */
  iceUrl: string;
}

export interface Device {
  page: Page;
  runner: CommandRunner;
  context: BrowserContext;
}

export interface DeviceOptions {
  /** Keep the page's WebRTC; without it, as in the desktop's web view, peers use relayed data. */
  webrtc?: boolean;
  /** Where the pages come from; the built pages by default. */
  origin?: string;
}

export interface Devices {
  open(options?: DeviceOptions): Promise<Device>;
}

async function startRelay(): Promise<Relay & { stop(): Promise<void> }> {
  const child = spawn(process.execPath, [relayMain, '--port', '0', '--quiet'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [line] = (await once(child.stdout!.setEncoding('utf8'), 'data')) as [string];
  const url = /listening on (\S+)/.exec(line)![1]!;
  return {
    url,
    iceUrl: `${url.replace(/^ws:/, 'http:')}/ice-servers`,
    stop: async () => {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await once(child, 'exit');
    },
  };
}

export const test = base.extend<{ devices: Devices }, { relay: Relay; deviceBrowser: Browser }>({
  relay: [
    async ({}, use) => {
      const relay = await startRelay();
      await use(relay);
      await relay.stop();
    },
    { scope: 'worker' },
  ],
  deviceBrowser: [
    async ({}, use) => {
      // A page answered through the test's route counts as a public origin, which may not reach loopback
      // otherwise; host candidates as plain addresses, as two pages on one machine cannot resolve each other's
      // mDNS names here.
      const browser = await chromium.launch({
        ...chromiumLaunchOptions,
        args: [
          ...(chromiumLaunchOptions.args ?? []),
          '--disable-features=LocalNetworkAccessChecks,WebRtcHideLocalIpsWithMdns',
        ],
      });
      await use(browser);
      await browser.close();
    },
    { scope: 'worker' },
  ],
  devices: async ({ deviceBrowser, relay, pages }, use, testInfo) => {
    const opened: Device[] = [];
    await use({
      async open({ webrtc = false, origin = pages.origin } = {}) {
        const runner = await CommandRunner.start();
        const context = await deviceBrowser.newContext({
          viewport: { width: 660, height: 580 },
          colorScheme: 'light',
          baseURL: origin,
        });
        opened.push({ page: undefined as never, runner, context });
        await connectHost(context, runner);
        await allowTestRelay(context, origin, relay.url);
        if (!webrtc)
          await context.addInitScript(() => {
            Object.defineProperty(window, 'RTCPeerConnection', { value: undefined, configurable: true });
          });
        const page = await context.newPage();
        opened[opened.length - 1]!.page = page;
        return { page, runner, context };
      },
    });
    for (const [i, { context, runner }] of opened.entries()) {
      await context.close();
      await runner.close();
      const log = runner.log();
      if (log && testInfo.status !== testInfo.expectedStatus)
        await testInfo.attach(`corvane-cmd-${i + 1}.log`, { body: log, contentType: 'text/plain' });
    }
  },
});

/** Unlocks the vault at the unlock screen and waits for its list. */
export async function unlock(page: Page, password: string): Promise<void> {
  await page.getByLabel('Master password').fill(password);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible({ timeout: 60_000 });
}

/** A vault seeded with `options`, unlocked from the screen. */
export async function seededDevice(device: Pick<Device, 'page' | 'runner'>, options: SeedOptions): Promise<void> {
  await seedVault(device.runner, options);
  await device.page.goto('/');
  await unlock(device.page, options.password);
}

/** The sync section of the settings, with the test relay set in its advanced fields. */
export async function syncSettings(page: Page, relay: Relay) {
  await go(page, '/settings?tab=sync');
  const section = page.getByRole('region', { name: 'Device sync' });
  await section.getByRole('button', { name: 'Advanced' }).click();
  await section.getByLabel('Nostr relay URL').fill(relay.url);
  await section.getByLabel('TURN / ICE servers URL').fill(relay.iceUrl);
  return section;
}

/** Starts an invite from the sync section, confirming the master password; answers the pairing code shown. */
export async function invite(page: Page, password: string): Promise<string> {
  await page
    .getByRole('region', { name: 'Device sync' })
    .getByRole('button', { name: /^Add (a|another) device$/ })
    .click();
  const dialog = page.getByRole('dialog');
  await expect(dialog.getByRole('heading', { name: "Confirm it's you" })).toBeVisible();
  await dialog.getByLabel('Master password').fill(password);
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await expect(page.getByRole('dialog').getByRole('img', { name: 'Pairing code' })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByText(/^Expires in [23]:\d\d · keep this window open/)).toBeVisible();
  return page.getByRole('dialog').getByRole('textbox', { name: 'Pairing code' }).inputValue();
}

/** Joins with `code` from the welcome screen of a device with no vault. */
export async function startJoin(page: Page, code: string, password: string): Promise<void> {
  await page.goto('/');
  await page.getByRole('button', { name: 'Create your vault' }).click();
  await page.getByRole('tab', { name: 'Join a device' }).click();
  await page.getByLabel('Pairing code').fill(code);
  await page.getByLabel('Master password').fill(password);
  await page.getByRole('button', { name: 'Join vault' }).click();
}

/** The inviter's approval dialog. */
export const approvalOf = (page: Page) =>
  page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Is this your device?' }) });

/** The pairing digits a scope shows ("1234 5678 9012"). */
export async function sasIn(scope: ReturnType<Page['locator']>): Promise<string | undefined> {
  return /\d{4} \d{4} \d{4}/.exec((await scope.textContent()) ?? '')?.[0];
}

/** The joiner's symbols and the inviter's approval, once both show them; checks they are the same. */
export async function sameSymbols(inviter: Page, joiner: Page) {
  const approval = approvalOf(inviter);
  await expect(approval).toBeVisible({ timeout: 60_000 });
  await expect(joiner.getByRole('heading', { name: 'Check this matches' })).toBeVisible();
  const shown = await sasIn(approval);
  expect(shown).toBeDefined();
  expect(await sasIn(joiner.locator('body'))).toBe(shown);
  return approval;
}

/** The device records in a data directory's sync group of `vaultId`, as written to its meta file. */
export async function rosterOf(runner: CommandRunner, vaultId: string): Promise<{ publicKey: string }[]> {
  const meta = JSON.parse(await readFile(join(runner.dataDir, 'meta.json'), 'utf8')) as Record<string, unknown>;
  const group = meta[`sync.group:${vaultId}`] as { roster?: { devices?: { publicKey: string }[] } } | undefined;
  return group?.roster?.devices ?? [];
}

/** The vault ids a data directory has registered. */
export async function registeredVaults(runner: CommandRunner): Promise<string[]> {
  try {
    const meta = JSON.parse(await readFile(join(runner.dataDir, 'meta.json'), 'utf8')) as Record<string, unknown>;
    const registry = meta['vault.registry'] as { vaults?: { id: string }[] } | undefined;
    return (registry?.vaults ?? []).map((v) => v.id);
  } catch {
    return [];
  }
}

/** A list row of the vault list by its text. */
export const item = (page: Page, name: string) => page.getByRole('listitem').filter({ hasText: name });
