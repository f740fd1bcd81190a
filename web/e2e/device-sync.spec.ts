// Two devices of one sync group, each a Chromium page on its own real dispatcher and data directory, meeting on the
// project's relay program on 127.0.0.1: an edit made on either page appears on the other. The pages ask for a
// "wss:" relay (all the content-security policy allows); the test carries that socket to the local relay. WebRTC is
// taken away from both pages, so their peers use the relayed transport.
import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page, WebSocketRoute } from '@playwright/test';
import WebSocket from 'ws';
import { expect, test } from './fixtures';
import { CommandRunner, connectHost } from './host';
import { go, UNLOCKED } from './steps';
import { seedVault } from './vault-seed';

const PASSWORD = 'a long enough shared passphrase';
const RELAY = 'wss://relay.e2e.test/';
const VAULT = 'vault-e2e';
const SLOW = { timeout: 60_000 };
const relayMain = fileURLToPath(new URL('../../tools/relay/main.mjs', import.meta.url));

test.setTimeout(240_000);

async function call<T>(runner: CommandRunner, cmd: string, args: object = {}): Promise<T> {
  const reply = JSON.parse(await runner.call(cmd, JSON.stringify(args), 'main')) as { ok?: T; error?: string };
  if (reply.error !== undefined) throw new Error(`${cmd}: ${reply.error}`);
  return reply.ok as T;
}

/** Hands the page's relay socket to the local relay, message for message, both ways. */
function bridgeTo(localRelay: string) {
  return (route: WebSocketRoute) => {
    const socket = new WebSocket(localRelay);
    const early: string[] = [];
    socket.on('open', () => {
      for (const m of early.splice(0)) socket.send(m);
    });
    socket.on('message', (data) => route.send(data.toString()));
    socket.on('close', () => void route.close().catch(() => {}));
    socket.on('error', () => socket.terminate());
    route.onMessage((m) => {
      const text = typeof m === 'string' ? m : m.toString();
      if (socket.readyState === WebSocket.OPEN) socket.send(text);
      else early.push(text);
    });
    route.onClose(() => socket.close());
  };
}

async function asDevice(context: BrowserContext, localRelay: string): Promise<void> {
  await context.addInitScript(() => {
    delete (window as { RTCPeerConnection?: unknown }).RTCPeerConnection;
  });
  await context.routeWebSocket(RELAY, bridgeTo(localRelay));
  await context.route('https://relay.e2e.test/**', (r) => r.fulfill({ json: [] }));
}

async function unlock(page: Page): Promise<void> {
  await page.goto('/');
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toBeVisible(SLOW);
}

const item = (page: Page, name: string) => page.getByRole('listitem').filter({ hasText: name });

test('an edit on either of two devices appears on the other through the relay', async ({
  browser,
  context,
  page,
  runner,
}) => {
  const relay: ChildProcess = spawn(process.execPath, [relayMain, '--port', '0', '--quiet'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const second = await CommandRunner.start();
  const otherContext = await browser.newContext();
  try {
    const [line] = (await once(relay.stdout!.setEncoding('utf8'), 'data')) as [string];
    const localRelay = /listening on (\S+)/.exec(line)![1]!;

    // Device A's vault, then the same file on device B, as enrolment leaves it.
    await seedVault(runner, {
      password: PASSWORD,
      entries: [{ type: 'note', name: 'Shared plans', notes: 'first draft' }],
    });
    const file = await call<number[]>(runner, 'storage_read_vault', { vaultId: VAULT });
    await call(second, 'storage_write_vault', { blob: file, vaultId: VAULT });
    const registry = await call<unknown>(runner, 'storage_get_meta', { key: 'vault.registry' });
    await call(second, 'storage_set_meta', { key: 'vault.registry', value: registry });
    await call(second, 'storage_set_meta', { key: 'active-vault', value: VAULT });

    // One group: a group key, both devices' keys in the roster, and the relay.
    const runners = [runner, second];
    const keys = [];
    for (const r of runners) {
      const pair = await call<{ privateKey: string; publicKey: string }>(r, 'sync_handshake_generate_keypair');
      await call(r, 'secure_set', { key: 'sync.deviceKeypair', value: JSON.stringify(pair) });
      keys.push(pair.publicKey);
    }
    const roster = {
      devices: keys.map((publicKey, i) => ({
        id: `device-${i}`,
        publicKey,
        label: `Device ${i}`,
        addedAt: 1,
        hlc: { wall: 1, counter: 0, node: `device-${i}` },
      })),
      revoked: [],
    };
    const groupKey = Buffer.alloc(32, 9).toString('base64');
    for (const r of runners) {
      await call(r, 'storage_set_meta', { key: `sync.group:${VAULT}`, value: { groupKey, roster } });
      await call(r, 'storage_set_meta', { key: 'sync.relay', value: RELAY });
    }

    await asDevice(context, localRelay);
    await asDevice(otherContext, localRelay);
    await connectHost(otherContext, second);
    const other = await otherContext.newPage();
    await Promise.all([unlock(page), unlock(other)]);

    // A new note on A reaches B.
    await go(page, '/vault/new/note');
    await page.getByLabel('Title', { exact: true }).fill('Door codes');
    await page.getByLabel('Content', { exact: true }).fill('front 1234');
    await page.getByRole('button', { name: 'Save Secure note' }).click();
    await expect(item(page, 'Door codes')).toBeVisible();
    await expect(item(other, 'Door codes')).toBeVisible(SLOW);

    // An edit on B reaches A.
    await go(other, '/vault/entry-1/edit');
    await other.getByLabel('Title', { exact: true }).fill('Shared plans (B)');
    await other.getByRole('button', { name: 'Update Secure note' }).click();
    await expect(other.getByRole('heading', { name: 'Shared plans (B)' })).toBeVisible();
    await go(page, '/vault');
    await expect(item(page, 'Shared plans (B)')).toBeVisible(SLOW);
    await expect(item(page, 'Door codes')).toBeVisible();
  } finally {
    await otherContext.close();
    await second.close();
    relay.kill('SIGTERM');
  }
});
