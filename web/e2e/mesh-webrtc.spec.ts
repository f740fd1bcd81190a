// Two Chromium pages, each on its own real dispatcher, joining one mesh over the project's relay: with WebRTC on
// both, the lower key offers and texts cross the "sync" data channel; with WebRTC missing on one, both fall back to
// relayed data. The mesh module is served from source by Vite, as the pages build it. Then the same over the built
// pages: an enrolment and an edit from the sync screen, both pages keeping WebRTC.
import { randomBytes } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { createServer, type ViteDevServer } from 'vite';
import {
  expect,
  invite,
  item,
  registeredVaults,
  rosterOf,
  sameSymbols,
  seededDevice,
  startJoin,
  syncSettings,
  test,
  unlock,
  type Devices,
  type Relay,
} from './devices';
import { go, UNLOCKED } from './steps';

const webDir = resolve(import.meta.dirname, '..');

type Harness = NonNullable<Window['__mesh']>;

let vite: ViteDevServer;
let cacheDir: string;
let origin: string;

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
});

test.afterAll(async () => {
  await vite?.close();
  if (cacheDir) await rm(cacheDir, { recursive: true, force: true });
});

async function harness(devices: Devices, webrtc: boolean): Promise<Page> {
  const { page } = await devices.open({ webrtc, origin });
  await page.goto('/e2e/mesh/harness.html');
  await page.waitForFunction(() => window.__mesh !== undefined);
  return page;
}

const call = <R>(page: Page, fn: (h: Harness, arg: string) => R | Promise<R>, arg = '') =>
  page.evaluate(([source, a]) => new Function('h', 'a', `return (${source})(h, a)`)(window.__mesh, a) as R, [
    fn.toString(),
    arg,
  ] as const);

async function joinBoth(relay: Relay, a: Page, b: Page) {
  const group = randomBytes(32).toString('base64');
  await Promise.all(
    [a, b].map((p) => p.evaluate(([url, key]) => window.__mesh!.join(url, key), [relay.url, group] as const)),
  );
  for (const p of [a, b]) await expect.poll(() => call(p, (h) => h.peers().length), { timeout: 30_000 }).toBe(1);
  const [peerOfA] = await call(a, (h) => h.peers());
  const [peerOfB] = await call(b, (h) => h.peers());
  return { keyA: peerOfB!.remotePubkey, keyB: peerOfA!.remotePubkey, peerOfA: peerOfA!, peerOfB: peerOfB! };
}

test('two WebRTC pages: the lower key offers and a text crosses the data channel', async ({ devices, relay }) => {
  const [a, b] = [await harness(devices, true), await harness(devices, true)];
  expect([await call(a, (h) => h.rtc()), await call(b, (h) => h.rtc())]).toEqual([true, true]);
  const { keyA, keyB, peerOfA, peerOfB } = await joinBoth(relay, a, b);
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

test('a page without WebRTC makes both use relayed data', async ({ devices, relay }) => {
  const [a, b] = [await harness(devices, true), await harness(devices, false)];
  expect([await call(a, (h) => h.rtc()), await call(b, (h) => h.rtc())]).toEqual([true, false]);
  const { keyA, keyB } = await joinBoth(relay, a, b);
  expect(await call(a, (h) => h.lines)).toContain(`peer ${keyB.slice(0, 8)} found — relay transport`);
  expect(await call(b, (h) => h.lines)).toContain(`peer ${keyA.slice(0, 8)} found — relay transport`);
  for (const l of await call(a, (h) => h.lines)) expect(l).not.toContain('offer');

  await call(a, (h, text) => h.send(text), 'relayed one way');
  await call(b, (h, text) => h.send(text), 'relayed the other');
  await expect.poll(() => call(b, (h) => h.received)).toEqual(['relayed one way']);
  await expect.poll(() => call(a, (h) => h.received)).toEqual(['relayed the other']);
  await Promise.all([a, b].map((p) => call(p, (h) => h.stop())));
});

test('over WebRTC: enrolment from the sync screen, then an edit on the joiner reaches the inviter', async ({
  devices,
  relay,
}) => {
  test.setTimeout(240_000);
  const PASSWORD = 'correct horse battery staple';
  const a = await devices.open({ webrtc: true });
  await seededDevice(a, {
    password: PASSWORD,
    entries: [{ type: 'note', name: 'Shared plans', notes: 'first draft' }],
  });
  const sectionA = await syncSettings(a.page, relay);
  const code = await invite(a.page, PASSWORD);
  const b = await devices.open({ webrtc: true });
  await startJoin(b.page, code, PASSWORD);
  const approval = await sameSymbols(a.page, b.page);
  await approval.getByRole('button', { name: 'They match, approve' }).click();
  await expect(b.page.getByRole('heading', { name: UNLOCKED })).toBeVisible({ timeout: 60_000 });
  await expect(item(b.page, 'Shared plans')).toBeVisible();
  await expect(sectionA.getByText('Synced · 2 devices')).toBeVisible();
  const [joined] = await registeredVaults(b.runner);
  expect(await rosterOf(b.runner, joined!)).toHaveLength(2);

  // Sync starts from an unlock: the inviter, whose group was made while it stayed unlocked, locks and unlocks.
  await a.page.getByRole('button', { name: 'Lock vault' }).click();
  await unlock(a.page, PASSWORD);

  // The joiner's edit crosses to the inviter, whose log shows the sync peers met over WebRTC.
  await go(b.page, '/vault/entry-1/edit');
  await b.page.getByLabel('Title', { exact: true }).fill('Shared plans (joiner)');
  await b.page.getByRole('button', { name: 'Update Secure note' }).click();
  await expect(b.page.getByRole('heading', { name: 'Shared plans (joiner)' })).toBeVisible();
  await go(a.page, '/vault');
  await expect(item(a.page, 'Shared plans (joiner)')).toBeVisible({ timeout: 60_000 });
  await go(a.page, '/settings?tab=sync');
  const log = a.page.getByRole('region', { name: 'Device sync' }).getByLabel('Sync status');
  await expect(log).toContainText('syncing — listening for peers…');
  const text = (await log.textContent()) ?? '';
  const sync = text.slice(text.lastIndexOf('syncing — listening for peers…'));
  expect(sync).toMatch(/found — (initiating|awaiting offer) \(webrtc\)/);
  expect(sync).toMatch(/: conn connected/);
  expect(text).not.toContain('relay transport');
});
