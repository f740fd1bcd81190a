// Enrolment between Chromium pages, each on its own real dispatcher and data directory, meeting on the project's
// relay over the relayed transport: the inviting page shows a pairing code, the joining page types it, both show the
// same symbols, and only an approval sends the vault.
import type { Page } from '@playwright/test';
import {
  expect,
  invite,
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
import { shoot } from './screens';
import { go, UNLOCKED } from './steps';
import { seedVault, type SeedOptions } from './vault-seed';

const PASSWORD = 'correct horse battery staple';
const VAULT = 'vault-e2e';
const INCOMPLETE =
  "Pairing didn't complete. Check the code was confirmed on your other device, then generate a new one.";

// Each test runs several real key derivations on two or three dispatchers.
test.describe.configure({ mode: 'serial', timeout: 240_000 });

const GITHUB = {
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
} as never;

/** A device with an unlocked vault holding one login, on the sync tab with the test relay set. */
async function inviter(devices: Devices, relay: Relay, seed: Partial<SeedOptions> = {}) {
  const device = await devices.open();
  await seededDevice(device, { password: PASSWORD, entries: [GITHUB], ...seed });
  await syncSettings(device.page, relay);
  return device;
}

/** An invite on a seeded device and a fresh device joining with its code, both showing the same symbols. */
async function inviteAndJoin(devices: Devices, relay: Relay, joinerPassword = PASSWORD) {
  const { page: a, runner: runnerA } = await inviter(devices, relay);
  const code = await invite(a, PASSWORD);
  const { page: b, runner: runnerB } = await devices.open();
  await startJoin(b, code, joinerPassword);
  const approval = await sameSymbols(a, b);
  return { a, runnerA, b, runnerB, code, approval };
}

/** The joiner's form, back with `message` and nothing joined: no vault registered in its data directory. */
async function joinRefused(page: Page, runner: Parameters<typeof registeredVaults>[0], message: string) {
  await expect(page.getByText(message)).toBeVisible({ timeout: 30_000 });
  await expect(page.getByRole('button', { name: 'Join vault' })).toBeEnabled();
  await expect(page.getByRole('heading', { name: UNLOCKED })).toHaveCount(0);
  expect(await registeredVaults(runner)).toEqual([]);
}

test('invite, the same symbols on both pages, approval: the joiner is unlocked and both list two devices', async ({
  devices,
  relay,
}) => {
  const { a, runnerA, b, runnerB, approval } = await inviteAndJoin(devices, relay);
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
  const [joined] = await registeredVaults(runnerB);
  expect((await rosterOf(runnerB, joined!)).map((d) => d.publicKey).sort()).toEqual(
    (await rosterOf(runnerA, VAULT)).map((d) => d.publicKey).sort(),
  );
});

test('a rejection sends nothing: the joiner is told and the roster keeps one device', async ({ devices, relay }) => {
  const { a, runnerA, b, runnerB, approval } = await inviteAndJoin(devices, relay);
  await approval.getByRole('button', { name: 'Reject' }).click();
  await joinRefused(
    b,
    runnerB,
    "Your other device didn't confirm this pairing. That code is now used up. Generate a new one there and try again.",
  );
  await expect(
    a.getByRole('region', { name: 'Device sync' }).getByText('Waiting for a device to join…', { exact: true }),
  ).toBeVisible();
  expect(await rosterOf(runnerA, VAULT)).toHaveLength(1);
});

test('an expired code is refused before anything starts', async ({ devices, relay }) => {
  const body = {
    v: 1,
    groupKey: 'Zw==',
    inviterPub: 'aW52aXRlcg==',
    psk: 'cHNr',
    relay: relay.url,
    exp: Date.now() - 61_000,
  };
  const code = `corvane-pair-1.${Buffer.from(JSON.stringify(body)).toString('base64')}`;
  const { page } = await devices.open();
  await startJoin(page, code, PASSWORD);
  await expect(page.getByText('That pairing code has expired. Generate a new one and try again.')).toBeVisible();
  await expect(page.getByLabel('Pairing code')).toHaveValue(code);
});

test('a joiner with another master password is told so after the approval and joins nothing', async ({
  devices,
  relay,
}) => {
  const { a, b, runnerB, code, approval } = await inviteAndJoin(devices, relay, 'not the master password at all');
  await approval.getByRole('button', { name: 'They match, approve' }).click();
  await joinRefused(b, runnerB, "That doesn't match your other device's master password.");
  await expect(b.getByLabel('Pairing code')).toHaveValue(code);
  // The inviter keeps its vault as it was.
  await go(a, '/vault');
  await expect(a.getByRole('heading', { name: 'Items (1)' })).toBeVisible();
});

test('a second joiner with the same code is refused while the first is approved, and the first completes', async ({
  devices,
  relay,
}) => {
  const { a, runnerA, b, runnerB, code, approval } = await inviteAndJoin(devices, relay);

  // The third device's clock is the test's, so its wait for an inviter can be run out.
  const { page: c, runner: runnerC } = await devices.open();
  await c.clock.install();
  await startJoin(c, code, PASSWORD);
  const log = a.getByRole('region', { name: 'Device sync' }).getByLabel('Sync status');
  await expect(log).toContainText(/⚠ refusing \S+: this invite has already been used/, { timeout: 60_000 });
  await expect(c.getByRole('heading', { name: 'Check this matches' })).toHaveCount(0);
  // Refused before its handshake: only the first device's channel was ever authenticated.
  expect(((await log.textContent()) ?? '').match(/: authenticating…/g)).toHaveLength(1);

  await approval.getByRole('button', { name: 'They match, approve' }).click();
  await expect(b.getByRole('heading', { name: UNLOCKED })).toBeVisible({ timeout: 60_000 });
  await expect(b.getByText('GitHub')).toBeVisible();
  await expect(a.getByRole('region', { name: 'Device sync' }).getByText('Synced · 2 devices')).toBeVisible();
  expect(await rosterOf(runnerA, VAULT)).toHaveLength(2);
  expect(await registeredVaults(runnerB)).toHaveLength(1);

  await c.clock.fastForward('05:00');
  await joinRefused(c, runnerC, INCOMPLETE);
});

test('switching vaults on the inviter ends its invite: the code finds nobody and nothing is enrolled', async ({
  devices,
  relay,
}) => {
  const OTHER = 'the other vault passphrase';
  const { page: a, runner: runnerA } = await devices.open();
  await seedVault(runnerA, { password: OTHER, entries: [], vaultId: 'vault-other', label: 'Other' });
  // The vault locks a minute after the last input: the way to the chooser while the code dialog holds the screen.
  await a.clock.install();
  await seededDevice(
    { page: a, runner: runnerA },
    { password: PASSWORD, entries: [GITHUB], meta: { 'pref.autoLockMinutes': 1 } },
  );
  await syncSettings(a, relay);
  const code = await invite(a, PASSWORD);
  await a.clock.fastForward('01:30');
  await a.getByRole('button', { name: 'Choose a different vault' }).click();
  await a.getByRole('listitem').filter({ hasText: 'Other' }).getByRole('button').click();
  await unlock(a, OTHER);

  // What the user sees on the other vault's sync tab: no code, no group, and the log saying the invite closed.
  await go(a, '/settings?tab=sync');
  const section = a.getByRole('region', { name: 'Device sync' });
  await expect(section.getByRole('button', { name: 'Add a device' })).toBeVisible();
  await expect(section.getByLabel('Sync status')).toContainText('invite closed');
  await expect(a.getByRole('dialog')).toHaveCount(0);

  // A device typing the code meets nobody: once it is in the enrolment room, its wait is run out.
  const { page: b, runner: runnerB } = await devices.open();
  await b.clock.install();
  const announced = b.waitForEvent('websocket').then((ws) => ws.waitForEvent('framesent', { timeout: 60_000 }));
  await startJoin(b, code, PASSWORD);
  await announced;
  await expect(b.getByRole('heading', { name: 'Check this matches' })).toHaveCount(0);
  await b.clock.fastForward('05:00');
  await joinRefused(b, runnerB, INCOMPLETE);
  expect(await rosterOf(runnerA, VAULT)).toHaveLength(1);
  expect(await rosterOf(runnerA, 'vault-other')).toEqual([]);
});
