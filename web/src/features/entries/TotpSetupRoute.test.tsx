import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { renderUnlockedApp, useAppScreenEachTest } from '../../app/testing/app-screen';
import { totpHandover } from '../../components/handover';
import type { PlainEntry, VaultEntry } from '../../core/vault';
import { emitNativeEvent } from '../../platform/testing/fakeBridge';
import { totpTargets } from './TotpSetupRoute';

// Each test unlocks a vault: slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const URI = 'otpauth://totp/GitHub:ann?secret=JBSWY3DPEHPK3PXP&issuer=GitHub';

useAppScreenEachTest();

const login = (name: string, extra: Partial<Extract<PlainEntry, { type: 'login' }>> = {}): PlainEntry => ({
  type: 'login',
  name,
  urls: [],
  username: `${name.toLowerCase()}-user`,
  password: 'pw',
  ...extra,
});

/** Unlocks a vault holding the entries, hands over the text and opens the setup route. */
async function openSetup(entries: PlainEntry[], text: string | undefined) {
  await renderUnlockedApp(entries);
  if (text !== undefined) totpHandover.put(text);
  act(() => emitNativeEvent('navigate', { href: '/vault/totp-setup' }));
}

describe('the one-time code setup screen', () => {
  it('returns to the list without a hand-over', async () => {
    await openSetup([login('Mail')], undefined);
    expect(await screen.findByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeTruthy();
  });

  it('offers unarchived logins A to Z, marks one that holds a key, and fills its edit screen', async () => {
    await openSetup(
      [
        login('Zeta'),
        login('Alpha', { totp: 'JBSWY3DPEHPK3PXP' }),
        login('Archived', { archivedAt: 1 }),
        { type: 'note', name: 'Note' },
      ],
      URI,
    );
    expect(await screen.findByRole('heading', { name: 'GitHub' })).toBeTruthy();
    expect(screen.getByText('ann')).toBeTruthy();
    const rows = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(rows).toEqual([expect.stringMatching(/^ALAlphaalpha-user⚠ Replaces code$/), 'ZEZetazeta-user']);
    fireEvent.change(screen.getByLabelText('Search logins'), { target: { value: 'nothing' } });
    expect(screen.getByText('No logins match.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Search logins'), { target: { value: 'alp' } });
    fireEvent.click(screen.getByRole('button', { name: /Alpha/ }));
    expect(await screen.findByRole('heading', { name: 'Edit Login' })).toBeTruthy();
    expect((screen.getByLabelText('Authenticator key (TOTP)') as HTMLInputElement).value).toBe(URI);
  });

  it('prepares a new login from a bare secret', async () => {
    await openSetup([], ' JBSW Y3DP EHPK 3PXP ');
    expect(await screen.findByRole('heading', { name: 'Authenticator key' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save to a new login' }));
    expect(await screen.findByRole('heading', { name: 'New Login' })).toBeTruthy();
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Username or email') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Authenticator key (TOTP)') as HTMLInputElement).value).toBe('JBSW Y3DP EHPK 3PXP');
  });

  it.each([
    ['otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP&counter=1', "That link isn't an authenticator setup code Corvane"],
    ['otpauth-migration://offline?data=abc', 'That link is an authenticator export holding several accounts'],
    ['https://x.example/authenticatorApp/activateAccount?x=1', 'That link sets up Microsoft Authenticator'],
  ])('shows the failure screen for %s', async (text, message) => {
    await openSetup([], text);
    expect(await screen.findByRole('heading', { name: "Can't save this code" })).toBeTruthy();
    expect(screen.getByText(message, { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back to vault' }));
    expect(await screen.findByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeTruthy();
  });
});

describe('totpTargets', () => {
  const entries = [
    { id: '1', ...login('Work mail', { tags: ['Finance'] }) },
    { id: '2', ...login('home', { urls: ['https://home.example'] }) },
  ] as VaultEntry[];
  it.each([
    ['', ['home', 'Work mail']],
    ['#fin', ['Work mail']],
    ['#fin mail', ['Work mail']],
    ['home.example', ['home']],
    ['#work', []],
  ])('%j gives %j', (query, names) => {
    expect(totpTargets(entries, query).map((t) => t.name)).toEqual(names);
  });
});
