// Two devices of one sync group, each a Chromium page on its own real dispatcher and data directory, meeting on the
// project's relay program on 127.0.0.1: an edit made on either page appears on the other, and edits of one entry
// made while the devices could not meet end the same on both. WebRTC is taken away from both pages, so their peers
// use the relayed transport.
import type { Page } from '@playwright/test';
import { expect, item, test, unlock, type Device } from './devices';
import type { CommandRunner } from './host';
import { readEntries } from './seed';
import { go } from './steps';
import { seedVault } from './vault-seed';

const PASSWORD = 'a long enough shared passphrase';
const VAULT = 'vault-e2e';
const SLOW = { timeout: 60_000 };

test.describe.configure({ timeout: 240_000 });

async function call<T>(runner: CommandRunner, cmd: string, args: object = {}): Promise<T> {
  const reply = JSON.parse(await runner.call(cmd, JSON.stringify(args), 'main')) as { ok?: T; error?: string };
  if (reply.error !== undefined) throw new Error(`${cmd}: ${reply.error}`);
  return reply.ok as T;
}

/** Two devices holding the same vault file, both keys in the group's roster, both pages unlocked. */
async function pairedDevices(open: () => Promise<Device>, relayUrl: string): Promise<[Device, Device]> {
  const a = await open();
  const b = await open();
  // Device A's vault, then the same file on device B, as enrolment leaves it.
  await seedVault(a.runner, {
    password: PASSWORD,
    entries: [{ type: 'note', name: 'Shared plans', notes: 'first draft' }],
  });
  const file = await call<number[]>(a.runner, 'storage_read_vault', { vaultId: VAULT });
  await call(b.runner, 'storage_write_vault', { blob: file, vaultId: VAULT });
  const registry = await call<unknown>(a.runner, 'storage_get_meta', { key: 'vault.registry' });
  await call(b.runner, 'storage_set_meta', { key: 'vault.registry', value: registry });
  await call(b.runner, 'storage_set_meta', { key: 'active-vault', value: VAULT });

  // One group: a group key, both devices' keys in the roster, and the relay.
  const keys = [];
  for (const { runner } of [a, b]) {
    const pair = await call<{ privateKey: string; publicKey: string }>(runner, 'sync_handshake_generate_keypair');
    await call(runner, 'secure_set', { key: 'sync.deviceKeypair', value: JSON.stringify(pair) });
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
  for (const { runner } of [a, b]) {
    await call(runner, 'storage_set_meta', { key: `sync.group:${VAULT}`, value: { groupKey, roster } });
    await call(runner, 'storage_set_meta', { key: 'sync.relay', value: relayUrl });
  }
  await Promise.all([a, b].map(({ page }) => page.goto('/').then(() => unlock(page, PASSWORD))));
  return [a, b];
}

/** Edits the note "entry-1" from its edit screen. */
async function editNote(page: Page, title: string, content: string) {
  await go(page, '/vault/entry-1/edit');
  await page.getByLabel('Title', { exact: true }).fill(title);
  await page.getByLabel('Content', { exact: true }).fill(content);
  await page.getByRole('button', { name: 'Update Secure note' }).click();
  await expect(page.getByRole('heading', { name: title })).toBeVisible();
}

const lock = (page: Page) => page.getByRole('button', { name: 'Lock vault' }).click();

test('an edit on either of two devices appears on the other through the relay', async ({ devices, relay }) => {
  const [{ page }, { page: other }] = await pairedDevices(() => devices.open(), relay.url);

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
});

test('edits of one entry made apart on both devices end equal on both, the later one winning', async ({
  devices,
  relay,
}) => {
  const [a, b] = await pairedDevices(() => devices.open(), relay.url);

  // A edits while B is locked, then locks; B, unlocked alone, edits the same note later.
  await lock(b.page);
  await expect(b.page.getByRole('button', { name: 'Unlock Vault' })).toBeVisible();
  await editNote(a.page, 'Plans (A)', 'written on A');
  await lock(a.page);
  await expect(a.page.getByRole('button', { name: 'Unlock Vault' })).toBeVisible();
  await unlock(b.page, PASSWORD);
  await editNote(b.page, 'Plans (B)', 'written on B, later');

  // Both unlocked: they meet and settle on B's edit.
  await unlock(a.page, PASSWORD);
  await go(a.page, '/vault');
  await expect(item(a.page, 'Plans (B)')).toBeVisible(SLOW);
  await expect(item(a.page, 'Plans (A)')).toHaveCount(0);
  await go(b.page, '/vault');
  await expect(item(b.page, 'Plans (B)')).toBeVisible();
  await expect(item(b.page, 'Plans (A)')).toHaveCount(0);

  // The files agree, stamps included.
  const want = [{ id: 'entry-1', name: 'Plans (B)', notes: 'written on B, later' }];
  await expect.poll(async () => (await readEntries(a.runner)).map(({ stamp: _, ...e }) => e), SLOW).toEqual(want);
  await expect.poll(async () => (await readEntries(b.runner)).map(({ stamp: _, ...e }) => e), SLOW).toEqual(want);
  expect(await readEntries(a.runner)).toEqual(await readEntries(b.runner));
});
