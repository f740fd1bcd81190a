// Pairing a browser from the settings screen, end to end: the runner serves the browser link, headless Chromium
// loads the link's test extension, which reaches the runner through corvane-proxy by native messaging, and the
// test plays the extension's Noise side with the code it reads off the screen.
import { mkdir, mkdtemp, rm, symlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Worker } from 'playwright-core';
import { Initiator, keypair, pairingPsk, type KeyPair } from '../../tests/link/e2e/noise.mjs';
import { chromiumLaunchOptions } from './host';
import { expect, test as base } from './fixtures';
import { shoot } from './screens';
import { UNLOCKED } from './steps';
import { seedVault } from './vault-seed';

const PASSWORD = 'correct horse battery staple';
const LABEL = 'Chromium end to end';
const extensionDir = resolve(import.meta.dirname, '../../tests/link/e2e/extension');

// The browser's own home: its profile lies where the runner writes the host manifests, and its data directory
// names the runner's, so the proxy it starts finds the runner's socket.
const test = base.extend<{ browserHome: string }>({
  browserHome: async ({}, use) => {
    const home = await mkdtemp(join(tmpdir(), 'corvane-browser-'));
    await mkdir(join(home, 'config', 'chromium'), { recursive: true });
    await mkdir(join(home, 'data'));
    await use(home);
    await rm(home, { recursive: true, force: true });
  },
  runnerArgs: ['--link'],
  runnerEnv: async ({ browserHome }, use) => {
    await use({ XDG_CONFIG_HOME: join(browserHome, 'config') });
  },
});

test.use({ viewport: { width: 660, height: 580 }, colorScheme: 'light' });
test.describe.configure({ timeout: 180_000 });

interface Frame {
  ok?: boolean;
  error?: string;
  done?: boolean;
  message?: string;
  sealed?: string;
  timeout?: boolean;
}

/** The test extension's native-messaging port, driven from the test. */
function portOf(worker: Worker) {
  return {
    open: () => worker.evaluate(() => (globalThis as any).link.open()),
    /**
     * Sends a message; false when the desktop has already closed the port (a refused hello is answered and closed at
     * once, which may come before the handshake message is sent). What was answered is still read with `next`.
     */
    send: (m: object) =>
      worker.evaluate((msg) => {
        try {
          (globalThis as any).link.send(msg);
          return true;
        } catch {
          return false;
        }
      }, m),
    /** The next message; null once the port is closed. Its wait is long: the browser starts the proxy first. */
    next: (): Promise<Frame | null> => worker.evaluate(() => (globalThis as any).link.next(60_000)),
    close: () => worker.evaluate(() => (globalThis as any).link.close()),
  };
}
type Port = ReturnType<typeof portOf>;

/** Opens a session as a paired browser does: hello with its key, then KK against the desktop's pinned key. */
async function helloSession(port: Port, keys: KeyPair, desktopKey: Buffer) {
  await port.open();
  await port.send({ kind: 'hello', v: 1, publicKey: keys.pub.toString('base64') });
  const kk = new Initiator('KK', keys, { rs: desktopKey });
  await port.send({ message: kk.write().message.toString('base64') });
  const reply = await port.next();
  return { kk, reply };
}

test('a browser pairs with the code Settings shows, fills from the panel and is disconnected from Settings', async ({
  page,
  context,
  runner,
  browserHome,
}) => {
  await seedVault(runner, {
    password: PASSWORD,
    entries: [
      { type: 'login', name: 'Example', urls: ['https://example.com'], username: 'alice', password: 'pw-1' } as never,
    ],
    // A device-sync invite never reaches a relay outside this machine.
    meta: { 'sync.relay': 'wss://127.0.0.1:9/' },
  });
  await symlink(runner.dataDir, join(browserHome, 'data', 'app.corvane.desktop'));
  await page.goto('/');
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible({ timeout: 60_000 });

  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Sync' }).click();
  const section = page.getByRole('region', { name: 'Browser extension' });
  await expect(section.getByText('Connect a browser')).toBeVisible();
  await expect(section.getByRole('listitem')).toHaveCount(0);

  // The vault has a master password: it is asked for before a code is shown.
  await section.getByRole('button', { name: 'Connect' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Master password').fill(PASSWORD);
  await dialog.getByRole('button', { name: 'Continue' }).click();
  // The check derives the password's key for real.
  await expect(section.getByText(/^Expires in 3:00\./)).toBeVisible({ timeout: 60_000 });
  const codeOnScreen = section.getByText(/^[2-9A-HJKMNP-TV-Z]{8}$/);
  const code = (await codeOnScreen.textContent())!;
  await shoot(page, 'settings-browser-code');

  let browser: BrowserContext | undefined;
  try {
    browser = await chromium.launchPersistentContext(join(browserHome, 'config', 'chromium'), {
      ...chromiumLaunchOptions,
      headless: true,
      env: {
        ...process.env,
        HOME: browserHome,
        XDG_CONFIG_HOME: join(browserHome, 'config'),
        XDG_DATA_HOME: join(browserHome, 'data'),
      },
      args: [
        ...(chromiumLaunchOptions.args ?? []),
        '--headless=new',
        `--disable-extensions-except=${extensionDir}`,
        `--load-extension=${extensionDir}`,
      ],
    });
    const worker = browser.serviceWorkers()[0] ?? (await browser.waitForEvent('serviceworker', { timeout: 30_000 }));
    const port = portOf(worker);

    // The extension pairs with the code as the user typed it into its settings.
    const keys = keypair();
    await port.open();
    await port.send({ kind: 'pair', v: 1, label: LABEL });
    const xx = new Initiator('XXpsk3', keys, { psk: pairingPsk(` ${code.toLowerCase()} `) });
    await port.send({ message: xx.write().message.toString('base64') });
    const second = await port.next();
    expect(second).toMatchObject({ ok: true });
    xx.read(Buffer.from(second!.message!, 'base64'));
    await port.send({ message: xx.write().message.toString('base64') });
    expect(await port.next()).toEqual({ ok: true, done: true });
    await port.close();
    const desktopKey = xx.rs!;

    // Settings notices the new browser by itself and lists it.
    await expect(
      section.getByText(`Connected to ${LABEL}. It is syncing this vault and can fill from it.`),
    ).toBeVisible({ timeout: 30_000 });
    await expect(codeOnScreen).toHaveCount(0);
    await expect(section.getByRole('listitem')).toHaveText([new RegExp(`^${LABEL}Connected `)]);
    await shoot(page, 'settings-browser-listed');

    // A later connection as a paired browser; it reports its tab, and the panel's Enter fills there.
    const { kk, reply } = await helloSession(port, keys, desktopKey);
    expect(reply).toMatchObject({ ok: true, done: true });
    kk.read(Buffer.from(reply!.message!, 'base64'));
    await port.send({ sealed: kk.seal(JSON.stringify({ op: 'activeTab', hostname: 'login.example.com' })) });
    // Answers come in order: once this one is in, the tab report has been taken.
    await port.send({ sealed: kk.seal(JSON.stringify({ op: 'query', hostname: 'example.com' })) });
    expect(JSON.parse(kk.open((await port.next())!.sealed!))).toEqual({
      ok: true,
      matches: [{ id: 'entry-1', name: 'Example', secondary: 'alice' }],
    });

    const panel = await context.newPage();
    await panel.goto('/spotlight.html');
    await panel.getByRole('textbox', { name: 'Search your vault' }).fill('Example');
    await expect(panel.getByRole('option')).toHaveText(['Examplealice']);
    await panel.keyboard.press('Enter');
    const fill = JSON.parse(kk.open((await port.next())!.sealed!));
    expect(fill).toEqual({ fill: { username: 'alice', password: 'pw-1', totp: null } });

    // "Disconnect this browser" ends the open session at once, and the browser can no longer come back.
    await section.getByRole('button', { name: 'Disconnect this browser' }).click();
    await expect(section.getByRole('listitem')).toHaveCount(0);
    expect(await port.next()).toBeNull();
    const refused = await helloSession(port, keys, desktopKey);
    expect(refused.reply).toEqual({ ok: false, error: 'refused', done: false });
    await port.close();

    // The panel has nobody to fill any more: it copies instead.
    await panel.reload();
    await panel.getByRole('textbox', { name: 'Search your vault' }).fill('Example');
    await expect(panel.getByRole('option')).toHaveText(['Examplealice']);
    await panel.keyboard.press('Enter');
    await expect(panel.getByRole('status')).toHaveText('No browser to fill. Password copied instead.');
  } finally {
    await browser?.close();
  }
});
