import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionWrapper } from '../../components/testing/render';
import { noDeviceSync } from '../../platform/deviceSync';
import type { DeviceSyncModule, SyncGroupActions } from '../../session/deviceSync';
import { seedVault, useEnglish } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { DeviceSyncSection } from './DeviceSyncSection';
import { createSyncFeed, type SyncFeed } from './feed';
import { groupKeyOf } from './group-store';
import { encodePairingCode, type RosterDevice } from './roster';

beforeAll(useEnglish);

const OWN_KEY = 'own+Key/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=';
const OTHER_KEY = 'other/KeyBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=';

let fake: NativeFake;
let feed: SyncFeed;
let group: { [K in keyof SyncGroupActions]: ReturnType<typeof vi.fn> };
let engine: {
  approveEnrollment: ReturnType<typeof vi.fn>;
  stopEnrollInvite: ReturnType<typeof vi.fn>;
  stopSyncSpike: ReturnType<typeof vi.fn>;
};
let pending: unknown;

const device = (over: Partial<RosterDevice>): RosterDevice => ({
  id: 'own',
  publicKey: OWN_KEY,
  label: 'Linux desktop',
  addedAt: 1_700_000_000_000,
  hlc: { wall: 1_700_000_000_000, counter: 0, node: 'own' },
  sigKey: 'sig-key',
  sig: 'sig',
  ...over,
});

beforeEach(() => {
  fake = installNativeFake();
  feed = createSyncFeed();
  pending = null;
  fake.secure.set('sync.deviceKeypair', JSON.stringify({ privateKey: 'private', publicKey: OWN_KEY }));
  engine = {
    approveEnrollment: vi.fn(async () => {}),
    stopEnrollInvite: vi.fn(async () => {}),
    stopSyncSpike: vi.fn(async () => {}),
  };
  fake.platform.attachDeviceSync({
    ...noDeviceSync,
    ...engine,
    onSyncStatus: (callback) => feed.onStatus(callback),
    onSyncEvent: (callback) => feed.onEvent(callback),
    getPendingEnrollApproval: () => pending,
  });
  const code = (exp: number) =>
    encodePairingCode({ v: 1, groupKey: 'group', inviterPub: OWN_KEY, psk: 'psk', relay: 'wss://relay.test', exp });
  group = {
    inviteDevice: vi.fn(async () => code(Date.now() + 180_000)),
    joinGroup: vi.fn(async () => {}),
    removeDevice: vi.fn(async () => {}),
    ensureOwnEntrySigned: vi.fn(async () => {}),
  };
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

const module: DeviceSyncModule = {
  createSyncGroup: () => group as unknown as SyncGroupActions,
  findVaultOfPairingCode: async () => null,
};

async function renderSection(devices?: RosterDevice[]) {
  await seedVault(fake.platform, { id: 'v1', password: 'pw' });
  if (devices) fake.meta.set(groupKeyOf('v1'), { groupKey: 'group', roster: { devices, revoked: [] } });
  render(<DeviceSyncSection />, { wrapper: sessionWrapper(fake.platform, { activeId: 'v1', deviceSync: module }) });
  return screen.findByRole('region', { name: 'Device sync' });
}

describe('DeviceSyncSection', () => {
  it('without a group offers only "Add a device"; a wrong password starts nothing, the right one shows the code', async () => {
    const section = await renderSection();
    expect(within(section).queryByRole('list', { name: 'Devices' })).toBeNull();
    fireEvent.click(within(section).getByRole('button', { name: 'Add a device' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('heading', { name: "Confirm it's you" })).toBeTruthy();

    fireEvent.change(within(dialog).getByLabelText('Master password'), { target: { value: 'wrong' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Continue' }));
    expect(await within(dialog).findByText('Incorrect master password')).toBeTruthy();
    expect(group.inviteDevice).not.toHaveBeenCalled();

    fireEvent.change(within(dialog).getByLabelText('Master password'), { target: { value: 'pw' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Continue' }));
    const heading = await screen.findByRole('heading', { name: 'Add a device' });
    const codeDialog = heading.closest<HTMLElement>('[role="dialog"]')!;
    expect(group.inviteDevice).toHaveBeenCalledWith(expect.stringMatching(/^wss?:/), expect.any(String), 'pw');
    expect(within(codeDialog).getByRole('img', { name: 'Pairing code' })).toBeTruthy();
    expect((within(codeDialog).getByRole('textbox', { name: 'Pairing code' }) as HTMLInputElement).value).toMatch(
      /^corvane-pair-1\./,
    );
    expect(await within(codeDialog).findByText(/^Expires in 3:00 · keep this window open/)).toBeTruthy();
    expect(within(section).getByLabelText('Sync status').textContent).toContain('creating pairing code…');

    fireEvent.click(within(codeDialog).getByRole('button', { name: 'Copy' }));
    await waitFor(() => expect(fake.clipboard.text).toMatch(/^corvane-pair-1\./));
    fireEvent.click(within(codeDialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(engine.stopEnrollInvite).toHaveBeenCalledTimes(1);
  });

  it('counts down to "This code has expired." and rejects an approval still pending then', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setInterval', 'clearInterval', 'Date'] });
    fake.meta.set('sync.relay', 'wss://relay.test');
    await renderSection([device({})]);
    fireEvent.click(screen.getByRole('button', { name: 'Add another device' }));
    fireEvent.change(await screen.findByLabelText('Master password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await screen.findByText(/^Expires in 3:00/);
    expect(group.inviteDevice).toHaveBeenCalledWith('wss://relay.test', 'https://relay.test/ice-servers', 'pw');
    await act(() => vi.advanceTimersByTimeAsync(179_000));
    expect(screen.getByText(/^Expires in 0:01/)).toBeTruthy();
    await act(async () =>
      feed.emit({ kind: 'enroll-approval', sas: '1234 5678 9012', sasEmoji: [1, 2, 3, 4, 5, 6, 7], label: 'Laptop' }),
    );
    expect(await screen.findByRole('heading', { name: 'Is this your device?' })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    await waitFor(() => expect(engine.approveEnrollment).toHaveBeenCalledWith(false));
    expect(await screen.findByText('This code has expired.')).toBeTruthy();
  });

  it('shows the approval with its symbols and approves or rejects through the shell', async () => {
    await renderSection([device({})]);
    await act(async () =>
      feed.emit({ kind: 'enroll-approval', sas: '0123 4567 8901', sasEmoji: [0, 1, 2, 3, 4, 5, 6], label: 'Laptop' }),
    );
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getAllByRole('listitem')).toHaveLength(7);
    expect(dialog.textContent).toContain('0123 4567 8901');
    expect(dialog.textContent).toContain('It calls itself "Laptop".');
    fireEvent.click(within(dialog).getByRole('button', { name: 'They match, approve' }));
    expect(engine.approveEnrollment).toHaveBeenCalledWith(true);
    expect(screen.queryByRole('dialog')).toBeNull();

    await act(async () => feed.emit({ kind: 'enroll-approval', sas: '0123 4567 8901', sasEmoji: [], label: '' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Reject' }));
    expect(engine.approveEnrollment).toHaveBeenLastCalledWith(false);
  });

  it('picks up an approval asked for before the section opened', async () => {
    pending = { sas: '1111 2222 3333', sasEmoji: [9, 9, 9, 9, 9, 9, 9], label: 'Phone' };
    await renderSection([device({})]);
    expect(await screen.findByRole('heading', { name: 'Is this your device?' })).toBeTruthy();
  });

  it('lists this device first, counts unsigned devices, and removes another after asking', async () => {
    const other = device({ id: 'other', publicKey: OTHER_KEY, label: 'Laptop', addedAt: 1_800_000_000_000 });
    delete other.sigKey;
    delete other.sig;
    const section = await renderSection([other, device({})]);
    const list = await within(section).findByRole('list', { name: 'Devices' });
    await waitFor(() => expect(within(list).getAllByRole('listitem')[0]!.textContent).toContain('This device'));
    const [own, laptop] = within(list).getAllByRole('listitem');
    expect(own!.textContent).toContain('ownKey · added');
    expect(within(own!).queryByRole('button')).toBeNull();
    expect(laptop!.textContent).toContain('Unsigned');
    expect(section.textContent).toContain('Synced · 2 devices');
    expect(section.textContent).toContain('1 device has not signed its roster entry yet.');

    fireEvent.click(within(laptop!).getByRole('button', { name: 'Remove Laptop' }));
    expect(group.removeDevice).not.toHaveBeenCalled();
    fireEvent.click(within(laptop!).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(group.removeDevice).toHaveBeenCalledWith('other'));
  });

  it('disconnects after confirming: sync stops and the group is gone', async () => {
    const section = await renderSection([device({})]);
    expect(await within(section).findByText('Waiting for a device to join…')).toBeTruthy();
    fireEvent.click(within(section).getByRole('button', { name: 'Disconnect' }));
    fireEvent.click(within(section).getByRole('button', { name: 'Confirm disconnect' }));
    expect(await within(section).findByRole('button', { name: 'Add a device' })).toBeTruthy();
    expect(engine.stopSyncSpike).toHaveBeenCalled();
    expect(fake.meta.has(groupKeyOf('v1'))).toBe(false);
    expect(within(section).getByLabelText('Sync status').textContent).toContain(
      '✅ Disconnected — this device is now offline-only.',
    );
  });

  it.each([
    ['ws://relay.test:7447', true],
    ['http://relay.test', true],
    ['ws://127.0.0.1:7447', false],
    ['wss://relay.test', false],
  ])('marks the relay field holding %j as refused: %s', async (text, refused) => {
    const section = await renderSection();
    fireEvent.click(within(section).getByRole('button', { name: 'Advanced' }));
    const field = within(section).getByLabelText('Nostr relay URL');
    expect(field.getAttribute('aria-invalid')).toBeNull();
    fireEvent.change(field, { target: { value: text } });
    expect(field.getAttribute('aria-invalid')).toBe(refused ? 'true' : null);
    expect(within(section).queryByText(/^The relay address must start with wss:\/\//) !== null).toBe(refused);
    expect(fake.meta.get('sync.relay')).toBe(text);
  });
});
