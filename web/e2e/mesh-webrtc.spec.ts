// Two Chromium pages, each on its own real dispatcher, joining one mesh over the project's relay: with WebRTC on
// both, the lower key offers and texts cross the "sync" data channel; with WebRTC missing on one, both fall back to
// relayed data. The mesh module is served from source by Vite, as the pages build it.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { expect, test } from '@playwright/test';
import { chromiumLaunchOptions, CommandRunner, connectHost } from './host';

const webDir = resolve(import.meta.dirname, '..');
const relayMain = resolve(webDir, '../tools/relay/main.mjs');

type Harness = NonNullable<Window['__mesh']>;

let vite: ViteDevServer;
let cacheDir: string;
let origin: string;
let relay: ChildProcess;
let relayUrl: string;
let browser: Browser;
const opened: { context: BrowserContext; runner: CommandRunner }[] = [];

test.describe.configure({ mode: 'serial', timeout: 90_000 });

test.beforeAll(async () => {
  cacheDir = await mkdtemp(join(tmpdir(), 'corvane-vite-'));
  vite = await createServer({
    configFile: resolve(webDir, 'vite.config.ts'),
    root: webDir,
    cacheDir,
    appType: 'mpa',
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: ['@lingui/core'] },
  });
  await vite.listen();
  origin = vite.resolvedUrls!.local[0]!.replace(/\/$/, '');
  relay = spawn(process.execPath, [relayMain, '--port', '0', '--quiet'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = (await once(relay.stdout!.setEncoding('utf8'), 'data')) as [string];
  relayUrl = /listening on (\S+)/.exec(line)![1]!;
  // Host candidates as plain addresses: two pages on one machine cannot resolve each other's mDNS names here.
  browser = await chromium.launch({
    ...chromiumLaunchOptions,
    args: [...(chromiumLaunchOptions.args ?? []), '--disable-features=WebRtcHideLocalIpsWithMdns'],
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
  await vite?.close();
  if (cacheDir) await rm(cacheDir, { recursive: true, force: true });
});

async function openPage(webrtc: boolean): Promise<Page> {
  const runner = await CommandRunner.start();
  const context = await browser.newContext();
  opened.push({ context, runner });
  await connectHost(context, runner);
  if (!webrtc) {
    await context.addInitScript(() => {
      Object.defineProperty(window, 'RTCPeerConnection', { value: undefined, configurable: true });
    });
  }
  const page = await context.newPage();
  await page.goto(`${origin}/e2e/mesh/harness.html`);
  await page.waitForFunction(() => window.__mesh !== undefined);
  return page;
}

const call = <R>(page: Page, fn: (h: Harness, arg: string) => R | Promise<R>, arg = '') =>
  page.evaluate(([source, a]) => new Function('h', 'a', `return (${source})(h, a)`)(window.__mesh, a) as R, [
    fn.toString(),
    arg,
  ] as const);

async function joinBoth(a: Page, b: Page) {
  const group = randomBytes(32).toString('base64');
  await Promise.all(
    [a, b].map((p) => p.evaluate(([url, key]) => window.__mesh!.join(url, key), [relayUrl, group] as const)),
  );
  for (const p of [a, b]) await expect.poll(() => call(p, (h) => h.peers().length), { timeout: 30_000 }).toBe(1);
  const [peerOfA] = await call(a, (h) => h.peers());
  const [peerOfB] = await call(b, (h) => h.peers());
  return { keyA: peerOfB!.remotePubkey, keyB: peerOfA!.remotePubkey, peerOfA: peerOfA!, peerOfB: peerOfB! };
}

test('two WebRTC pages: the lower key offers and a text crosses the data channel', async () => {
  const [a, b] = [await openPage(true), await openPage(true)];
  expect([await call(a, (h) => h.rtc()), await call(b, (h) => h.rtc())]).toEqual([true, true]);
  const { keyA, keyB, peerOfA, peerOfB } = await joinBoth(a, b);
  const [lower, higher] = keyA < keyB ? [a, b] : [b, a];
  const [lowKey, highKey] = keyA < keyB ? [keyA, keyB] : [keyB, keyA];
  expect(peerOfA.initiator).toBe(keyA < keyB);
  expect(peerOfB.initiator).toBe(keyB < keyA);

  const lowLines = await call(lower, (h) => h.lines);
  const highLines = await call(higher, (h) => h.lines);
  expect(lowLines).toContain(`peer ${highKey.slice(0, 8)} found — initiating (webrtc)`);
  expect(lowLines).toContain('offer sent');
  expect(lowLines).toContain('answer applied');
  expect(highLines).toContain(`peer ${lowKey.slice(0, 8)} found — awaiting offer (webrtc)`);
  expect(highLines).toEqual(expect.arrayContaining(['offer received', 'answer sent']));
  for (const l of [...lowLines, ...highLines]) expect(l).not.toContain('relay transport');
  expect(lowLines).toContain(`${highKey.slice(0, 8)}: conn connected`);

  await call(a, (h, text) => h.send(text), 'over the data channel ✓');
  await expect.poll(() => call(b, (h) => h.received)).toEqual(['over the data channel ✓']);
  const long = 'x'.repeat(100_000);
  await call(b, (h, text) => h.send(text), long);
  await expect.poll(() => call(a, (h) => h.received.map((t) => t.length))).toEqual([100_000]);
  await Promise.all([a, b].map((p) => call(p, (h) => h.stop())));
});

test('a page without WebRTC makes both use relayed data', async () => {
  const [a, b] = [await openPage(true), await openPage(false)];
  expect([await call(a, (h) => h.rtc()), await call(b, (h) => h.rtc())]).toEqual([true, false]);
  const { keyA, keyB } = await joinBoth(a, b);
  expect(await call(a, (h) => h.lines)).toContain(`peer ${keyB.slice(0, 8)} found — relay transport`);
  expect(await call(b, (h) => h.lines)).toContain(`peer ${keyA.slice(0, 8)} found — relay transport`);
  for (const l of await call(a, (h) => h.lines)) expect(l).not.toContain('offer');

  await call(a, (h, text) => h.send(text), 'relayed one way');
  await call(b, (h, text) => h.send(text), 'relayed the other');
  await expect.poll(() => call(b, (h) => h.received)).toEqual(['relayed one way']);
  await expect.poll(() => call(a, (h) => h.received)).toEqual(['relayed the other']);
  await Promise.all([a, b].map((p) => call(p, (h) => h.stop())));
});
