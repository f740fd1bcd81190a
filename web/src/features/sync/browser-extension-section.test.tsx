import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionWrapper } from '../../components/testing/render';
import type { PairedPeer } from '../../platform/commands';
import { seedVault, useEnglish } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import {
  BrowserExtensionPanel,
  BrowserExtensionSection,
  PAIRING_POLL_MS,
  type BrowserExtensionPanelProps,
  type InviteDevice,
} from './browser-extension-section';
import { DEFAULT_RELAY_URL } from './constants';

const MISSING_KEY =
  "This device's pairing key is missing from the keychain, so the browsers listed below can no longer connect. Disconnect them here to start again.";
const MARCH_5 = Date.UTC(2024, 2, 5, 12);
const INVITE = 'corvane-pair-1.eyJ2IjoxfQ';

const peer = (label: string, pairedAt = MARCH_5): PairedPeer => ({ publicKey: `${label}-key=`, label, pairedAt });

/**
 * The native pairing commands over a list of paired browsers, in front of the vault fake: the identity is missing
 * while `keyMissing` holds and browsers are listed, and is made again once none is (as natively).
 */
function installPairing() {
  const state = {
    peers: [] as PairedPeer[],
    codes: ['2Z2Z2Z2H', 'K7M3PQ9X'],
    keyMissing: false,
    calls: [] as Array<{ cmd: string; args: Record<string, unknown> }>,
    fail: new Map<string, string>(),
  };
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    pairing_begin: () => state.codes.shift() ?? 'XXXXXXXX',
    pairing_cancel: () => null,
    pairing_list: () => state.peers.map((p) => ({ ...p })),
    pairing_public_key: () => {
      if (state.keyMissing && state.peers.length > 0) throw new Error(MISSING_KEY);
      state.keyMissing = false;
      return 'desktop-key=';
    },
    pairing_forget: (args) => {
      const before = state.peers.length;
      state.peers = state.peers.filter((p) => p.publicKey !== args.publicKey);
      return state.peers.length !== before;
    },
    link_arm_sync_invite: () => null,
    link_clear_sync_invite: () => null,
  };
  const vaultHost = window.__corvaneHost!;
  window.__corvaneHost = async (cmd, argsJson) => {
    const handler = handlers[cmd];
    if (!handler) return vaultHost(cmd, argsJson);
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    state.calls.push({ cmd, args });
    const failure = state.fail.get(cmd);
    if (failure !== undefined) return JSON.stringify({ error: failure });
    try {
      return JSON.stringify({ ok: handler(args) ?? null });
    } catch (e) {
      return JSON.stringify({ error: (e as Error).message });
    }
  };
  const names = () => state.calls.map((c) => c.cmd);
  return { state, names };
}

beforeAll(useEnglish);
let fake: NativeFake;
let pairing: ReturnType<typeof installPairing>;
beforeEach(() => {
  fake = installNativeFake();
  pairing = installPairing();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  // The countdown and the poll; the rest of the clock stays real for the queries' own waiting.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

const inEnglish = ({ children }: { children?: ReactNode }) => <I18nProvider i18n={i18n}>{children}</I18nProvider>;

function renderPanel(over: Partial<BrowserExtensionPanelProps> = {}) {
  const inviteDevice = vi.fn<InviteDevice>(async () => INVITE);
  const props: BrowserExtensionPanelProps = {
    pairing: fake.platform.pairing,
    storage: fake.platform.storage,
    hasPasswordSlot: false,
    verifyMasterPassword: async () => false,
    inviteDevice,
    ...over,
  };
  const view = render(<BrowserExtensionPanel {...props} />, { wrapper: inEnglish });
  return { ...view, inviteDevice };
}

const section = () => screen.getByRole('region', { name: 'Browser extension' });
const seconds = async (n: number) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(n * 1_000);
  });
};
// For what changes no element: the interval that `waitFor` polls with is faked here.
async function eventually(check: () => void) {
  for (let i = 0; ; i++) {
    try {
      check();
      return;
    } catch (e) {
      if (i >= 200) throw e;
      await act(() => new Promise((r) => setTimeout(r, 10)));
    }
  }
}
const codeShown = () => screen.queryByText(/^[2-9A-HJKMNP-TV-Z]{8}$/)?.textContent ?? null;

async function connect() {
  fireEvent.click(await screen.findByRole('button', { name: 'Connect' }));
  await screen.findByText(/^Expires in 3:00\./);
}

describe('browser extension section', () => {
  it('lists the paired browsers with their date, and shows the identity failure under the list', async () => {
    pairing.state.peers = [peer('Chromium at work'), peer('Brave at home', Date.UTC(2025, 0, 20, 12))];
    pairing.state.keyMissing = true;
    renderPanel();
    const rows = await within(section()).findAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual([
      'Chromium at workConnected Mar 5, 2024',
      'Brave at homeConnected Jan 20, 2025',
    ]);
    expect((await screen.findByRole('alert')).textContent).toBe(MISSING_KEY);
  });

  it('forgetting the last browser makes the key again and the error goes; a failed forget keeps the list', async () => {
    pairing.state.peers = [peer('Chromium')];
    pairing.state.keyMissing = true;
    renderPanel();
    await screen.findByRole('alert');
    pairing.state.fail.set('pairing_forget', 'rename pairing state: Permission denied');
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect this browser' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('rename pairing state: Permission denied'));
    expect(screen.getByRole('listitem', { name: 'Chromium' })).toBeTruthy();

    pairing.state.fail.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect this browser' }));
    await waitFor(() => expect(screen.queryByRole('listitem')).toBeNull());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(pairing.state.calls.filter((c) => c.cmd === 'pairing_forget').map((c) => c.args)).toEqual([
      { publicKey: 'Chromium-key=' },
      { publicKey: 'Chromium-key=' },
    ]);
  });

  it.each([
    ['no relay or ICE list stored', {}, [DEFAULT_RELAY_URL, undefined]],
    [
      'both stored',
      { 'sync.relay': 'wss://relay.example', 'sync.iceUrl': 'https://ice.example/list' },
      ['wss://relay.example', 'https://ice.example/list'],
    ],
    [
      'an empty ICE list address',
      { 'sync.relay': 'wss://relay.example', 'sync.iceUrl': '' },
      ['wss://relay.example', undefined],
    ],
  ])('without a password slot Connect shows the code at once and arms the invite (%s)', async (_, meta, expected) => {
    for (const [k, v] of Object.entries(meta)) fake.meta.set(k, v);
    const { inviteDevice } = renderPanel();
    await connect();
    expect(codeShown()).toBe('2Z2Z2Z2H');
    expect(screen.queryByRole('dialog')).toBeNull();
    await eventually(() => expect(pairing.names()).toContain('link_arm_sync_invite'));
    expect(inviteDevice).toHaveBeenCalledWith(...expected, undefined);
    expect(pairing.state.calls.find((c) => c.cmd === 'link_arm_sync_invite')!.args).toEqual({
      payload: INVITE,
      ttlMs: 180_000,
    });
  });

  it('counts down from 3:00 to 0:01, then shows the list again without cancelling anything', async () => {
    renderPanel();
    await connect();
    await seconds(1);
    expect(screen.getByText(/^Expires in/).textContent).toBe('Expires in 2:59. It can only be used once.');
    await seconds(118);
    expect(screen.getByText(/^Expires in/).textContent).toBe('Expires in 1:01. It can only be used once.');
    await seconds(60);
    expect(screen.getByText(/^Expires in/).textContent).toBe('Expires in 0:01. It can only be used once.');
    expect(codeShown()).toBe('2Z2Z2Z2H');
    await seconds(1);
    expect(codeShown()).toBeNull();
    expect(screen.getByRole('button', { name: 'Connect' })).toBeTruthy();
    expect(pairing.names()).not.toContain('pairing_cancel');
    expect(pairing.names()).not.toContain('link_clear_sync_invite');
  });

  it('the poll names the first browser not listed before; one that paired again with a listed key is not it', async () => {
    pairing.state.peers = [peer('Old'), peer('Other')];
    renderPanel();
    await within(section()).findByRole('listitem', { name: 'Old' });
    await connect();
    // "Old" pairs again: its entry moves to the end with its old key.
    pairing.state.peers = [peer('Other'), peer('Old', Date.UTC(2025, 5, 1, 12))];
    await seconds(PAIRING_POLL_MS / 1_000);
    await seconds(PAIRING_POLL_MS / 1_000);
    expect(codeShown()).toBe('2Z2Z2Z2H');
    pairing.state.peers = [...pairing.state.peers, peer('New Chromium'), peer('Later one')];
    await seconds(PAIRING_POLL_MS / 1_000);
    await screen.findByText('Connected to New Chromium. It is syncing this vault and can fill from it.');
    expect(codeShown()).toBeNull();
    expect(
      within(section())
        .getAllByRole('listitem')
        .map((r) => r.getAttribute('aria-label')),
    ).toEqual(['Other', 'Old', 'New Chromium', 'Later one']);
    // The connected line stays until the next pairing starts.
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await screen.findByText(/^Expires in 3:00\./);
    expect(screen.queryByText(/^Connected to/)).toBeNull();
    expect(codeShown()).toBe('K7M3PQ9X');
  });

  it('a failed poll changes nothing', async () => {
    renderPanel();
    await connect();
    pairing.state.fail.set('pairing_list', 'read pairing state: Input/output error');
    pairing.state.peers = [peer('New')];
    await seconds(3);
    expect(codeShown()).toBe('2Z2Z2Z2H');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('Cancel hides the code, then cancels it, clears the invite and reads the list again, in that order', async () => {
    renderPanel();
    await connect();
    await eventually(() => expect(pairing.names()).toContain('link_arm_sync_invite'));
    const before = pairing.state.calls.length;
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(codeShown()).toBeNull();
    await eventually(() =>
      expect(pairing.names().slice(before)).toEqual([
        'pairing_cancel',
        'link_clear_sync_invite',
        'pairing_list',
        'pairing_public_key',
      ]),
    );
  });

  it.each([
    ['the invite cannot be made', 'invite', 'Device sync could not start.'],
    ['the invite cannot be armed', 'arm', 'vault is locked'],
  ])('when %s the code stays, counting, under the error', async (_, where, text) => {
    if (where === 'arm') pairing.state.fail.set('link_arm_sync_invite', text);
    renderPanel({
      inviteDevice: where === 'invite' ? () => Promise.reject(new Error(text)) : async () => INVITE,
    });
    await connect();
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    await seconds(1);
    expect(screen.getByText(/^Expires in 2:59\./)).toBeTruthy();
    expect(codeShown()).toBe('2Z2Z2Z2H');
  });

  it('a code that cannot be opened shows the native text and no code', async () => {
    pairing.state.fail.set('pairing_begin', 'random: entropy source unavailable');
    const { inviteDevice } = renderPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'Connect' }));
    expect((await screen.findByRole('alert')).textContent).toBe('random: entropy source unavailable');
    expect(codeShown()).toBeNull();
    expect(inviteDevice).not.toHaveBeenCalled();
  });

  it('leaving the section cancels the code and clears the invite, shown or not', async () => {
    const first = renderPanel();
    await screen.findByRole('button', { name: 'Connect' });
    first.unmount();
    await eventually(() =>
      expect(pairing.names()).toEqual(expect.arrayContaining(['pairing_cancel', 'link_clear_sync_invite'])),
    );
    pairing.state.calls.length = 0;
    const second = renderPanel();
    await connect();
    second.unmount();
    await eventually(() =>
      expect(pairing.names()).toEqual(expect.arrayContaining(['pairing_cancel', 'link_clear_sync_invite'])),
    );
  });
});

describe('browser extension section in the vault session', () => {
  async function renderSection(inviteDevice: InviteDevice) {
    await seedVault(fake.platform, { id: 'v1', password: 'right password' });
    render(<BrowserExtensionSection inviteDevice={inviteDevice} />, {
      wrapper: sessionWrapper(fake.platform, { activeId: 'v1' }),
    });
    return screen.findByRole('region', { name: 'Browser extension' });
  }

  it('asks for the master password first: a wrong one opens no code, the right one passes it to the invite', async () => {
    const inviteDevice = vi.fn<InviteDevice>(async () => INVITE);
    await renderSection(inviteDevice);
    fireEvent.click(await screen.findByRole('button', { name: 'Connect' }));
    const dialog = await screen.findByRole('dialog');
    const field = within(dialog).getByLabelText('Master password');
    const submit = within(dialog).getByRole('button', { name: 'Continue' });
    expect(document.activeElement).toBe(field);
    expect((submit as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(field, { target: { value: 'wrong password' } });
    fireEvent.click(submit);
    await within(dialog).findByText('Incorrect master password');
    expect((field as HTMLInputElement).value).toBe('wrong password');
    expect(pairing.names()).not.toContain('pairing_begin');

    // Cancel empties the field and the next opening starts clean.
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    const again = await screen.findByRole('dialog');
    expect((within(again).getByLabelText('Master password') as HTMLInputElement).value).toBe('');
    expect(within(again).queryByText('Incorrect master password')).toBeNull();

    fireEvent.change(within(again).getByLabelText('Master password'), { target: { value: 'right password' } });
    fireEvent.submit(within(again).getByLabelText('Master password').closest('form')!);
    await screen.findByText(/^Expires in 3:00\./);
    expect(screen.queryByRole('dialog')).toBeNull();
    await eventually(() => expect(inviteDevice).toHaveBeenCalledWith(DEFAULT_RELAY_URL, undefined, 'right password'));
    // Two password checks and a session on a busy machine.
  }, 60_000);
});
