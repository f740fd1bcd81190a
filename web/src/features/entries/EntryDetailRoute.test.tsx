import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderUnlockedApp, useAppScreenEachTest } from '../../app/testing/app-screen';
import type { PlainEntry, VaultEntry } from '../../core/vault';
import { emitNativeEvent } from '../../platform/testing/fakeBridge';
import type { NativeFake } from '../../session/testing/native-fake';

// Each test unlocks a vault and loads the screen: slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const DAY = 86_400_000;
const dots = (n: number) => '•'.repeat(n);
const fixtureKey = readFileSync(join(import.meta.dirname, '../../../../fixtures/ssh/ed25519.pub'), 'utf8');
const fixturePrints = JSON.parse(
  readFileSync(join(import.meta.dirname, '../../../../fixtures/ssh/fingerprints.json'), 'utf8'),
) as Record<string, string>;

let fake: NativeFake;
let clipboard: string[];
let rangeRequests: string[];
let leakedPasswords: Set<string>;

useAppScreenEachTest();

beforeEach(() => {
  // The breach range service: answers the suffixes of the passwords marked as leaked, with padding lines.
  rangeRequests = [];
  leakedPasswords = new Set();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      rangeRequests.push(url);
      const prefix = url.slice(-5);
      const lines = ['0018A45C4D1DEF81644B54AB7F969B88D65:0'];
      for (const password of leakedPasswords) {
        const hex = createHash('sha1').update(password).digest('hex').toUpperCase();
        if (hex.startsWith(prefix)) lines.push(`${hex.slice(5)}:12`);
      }
      return new Response(lines.join('\r\n'));
    }),
  );
});

/** Unlocks a vault holding the entries and opens the first one's detail screen through a native navigation. */
async function openEntry(entries: PlainEntry[], meta: Record<string, unknown> = {}) {
  clipboard = [];
  fake = await renderUnlockedApp(entries, async (f) => {
    for (const [key, value] of Object.entries(meta)) await f.platform.storage.setMeta(key, value);
    f.wrap('plugin:clipboard|write_text', (args, next) => {
      clipboard.push(args.text as string);
      return next(args);
    });
  });
  act(() => emitNativeEvent('navigate', { href: '/vault/e1' }));
  await screen.findByRole('heading', { level: 1, name: entries[0]!.name }, { timeout: 10_000 });
}

/** The entries as the vault file holds them now (the native slot still holds the key). */
async function storedEntries(): Promise<VaultEntry[]> {
  const { decodeVaultBlob, openEntriesPayload, parseEntriesPayload, readWithSnapshotFallback } =
    await import('../../core/vault');
  const { crypto } = fake.platform;
  const text = await readWithSnapshotFallback({ crypto, storage: {} }, decodeVaultBlob(fake.live.get('v1')!));
  const { state } = await openEntriesPayload(crypto, parseEntriesPayload(text));
  return [...state.entries];
}

const storedEntry = async () => (await storedEntries())[0]!;

const button = (name: string) => screen.getByRole('button', { name });
const rowOf = (label: string) =>
  screen.getByText(label, { exact: true }).closest('div.flex.items-start')! as HTMLElement;

const login = (fields: Partial<Extract<PlainEntry, { type: 'login' }>> = {}): PlainEntry => ({
  type: 'login',
  name: 'example',
  urls: ['https://example.com'],
  username: 'jane',
  password: 'p'.repeat(40),
  ...fields,
});

describe('a login', () => {
  it('masks a 40-character password as 16 dots until shown, and copies the real value', async () => {
    await openEntry([login()]);
    const password = rowOf('Password');
    expect(within(password).getByText(dots(16))).toBeTruthy();
    fireEvent.click(button('Show password'));
    expect(within(password).getByText('p'.repeat(40))).toBeTruthy();
    fireEvent.click(button('Hide password'));
    expect(within(password).getByText(dots(16))).toBeTruthy();

    fireEvent.click(button('Copy password'));
    await waitFor(() => expect(clipboard).toEqual(['p'.repeat(40)]));
  });

  it('moves the check mark to the value copied last and marks the entry as used', async () => {
    await openEntry([login()]);
    fireEvent.click(button('Copy password'));
    await waitFor(() =>
      expect(button('Copy password').querySelector('path')?.getAttribute('d')).toBe('M20 6 9 17l-5-5'),
    );
    fireEvent.click(button('Copy username'));
    await waitFor(() =>
      expect(button('Copy username').querySelector('path')?.getAttribute('d')).toBe('M20 6 9 17l-5-5'),
    );
    expect(button('Copy password').querySelector('path')?.getAttribute('d')).not.toBe('M20 6 9 17l-5-5');
    expect(clipboard).toEqual(['p'.repeat(40), 'jane']);
    await waitFor(async () => expect((await storedEntry()).lastUsedAt).toBeGreaterThan(Date.now() - 60_000));
  });

  it('shows nothing when the copy fails', async () => {
    await openEntry([login()]);
    fake.fail('plugin:clipboard|write_text', 'no clipboard');
    fireEvent.click(button('Copy username'));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(button('Copy username').querySelector('path')?.getAttribute('d')).not.toBe('M20 6 9 17l-5-5');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('lists websites, previous passwords newest first and passkeys', async () => {
    await openEntry([
      login({
        urls: ['https://a.example', 'https://b.example'],
        passwordChangelog: [
          { value: 'newer-old', changedAt: 1_700_000_000_000 },
          { value: 'oldest', changedAt: 1_600_000_000_000 },
        ],
        passkeys: [
          {
            credentialId: 'c',
            rpId: 'rp.example',
            userHandle: 'u',
            userDisplayName: 'Jane D',
            alg: -7,
            publicKeyCose: 'k',
            privateKey: 'p',
            signCount: 0,
            createdAt: 1,
          },
        ],
      }),
    ]);
    expect(screen.getAllByText('Website')).toHaveLength(2);
    fireEvent.click(screen.getAllByRole('button', { name: 'Copy website' })[1]!);
    await waitFor(() => expect(clipboard).toEqual(['https://b.example']));

    const toggle = screen.getByRole('button', { name: /^Password changed / });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle);
    const previous = screen.getAllByRole('button', { name: 'Show previous password' });
    expect(previous).toHaveLength(2);
    fireEvent.click(previous[1]!);
    expect(screen.getByText('oldest')).toBeTruthy();
    expect(screen.queryByText('newer-old')).toBeNull();
    fireEvent.click(screen.getAllByRole('button', { name: 'Copy previous password' })[0]!);
    await waitFor(() => expect(clipboard.at(-1)).toBe('newer-old'));

    expect(screen.getByTitle('This login has a passkey').textContent).toBe('Jane D');
  });

  it('shows the one-time code block, or the invalid-key text', async () => {
    await openEntry([login({ totp: 'otpauth://totp/x?secret=JBSWY3DPEHPK3PXP' }), login({ name: 'bad', totp: '1!' })]);
    expect(screen.getByText('Verification code (TOTP)')).toBeTruthy();
    expect(screen.getByTitle(/^\d+s left$/)).toBeTruthy();
    fireEvent.click(button('Copy verification code'));
    await waitFor(() => expect(clipboard[0]).toMatch(/^\d{6}$/));

    act(() => emitNativeEvent('navigate', { href: '/vault/e2' }));
    expect(await screen.findByText("This authenticator key is invalid and can't generate codes.")).toBeTruthy();
  });
});

describe('the weekly breach recheck', () => {
  const on = { 'pref.breachCheckEnabled': true };

  it('checks a login checked 8 days ago, once, and stores a leak', async () => {
    leakedPasswords.add('p'.repeat(40));
    await openEntry([login({ breach: { leaked: false, checkedAt: Date.now() - 8 * DAY } })], on);
    expect(await screen.findByRole('alert')).toHaveProperty(
      'textContent',
      'This password appeared in a known data breach.Change it on the site to keep your account safe.',
    );
    expect(rangeRequests).toHaveLength(1);
    expect(rangeRequests[0]).toMatch(/\/range\/[0-9A-F]{5}$/);
    const saved = await storedEntry();
    expect(saved).toMatchObject({ name: 'example', username: 'jane', password: 'p'.repeat(40) });
    expect(saved.type === 'login' && saved.breach?.leaked).toBe(true);
    expect(saved.type === 'login' && saved.breach!.checkedAt).toBeGreaterThan(Date.now() - 60_000);
    // The saved entry reopens the screen with the new record; no second request while it stays open.
    fireEvent.click(button('Show password'));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(rangeRequests).toHaveLength(1);
  });

  it('leaves a login checked 6 days ago alone', async () => {
    await openEntry([login({ breach: { leaked: false, checkedAt: Date.now() - 6 * DAY } })], on);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(rangeRequests).toEqual([]);
  });

  it('with the preference off, runs no check and hides a stored leak', async () => {
    await openEntry([login({ breach: { leaked: true, checkedAt: Date.now() - 30 * DAY } })]);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(rangeRequests).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('never sends an empty password', async () => {
    await openEntry([login({ password: '' })], on);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(rangeRequests).toEqual([]);
  });
});

describe('other types', () => {
  it('a card: detected brand, masked number and CVV, expiry without its empty month', async () => {
    await openEntry([
      {
        type: 'card',
        name: 'Travel card',
        cardholderName: '',
        number: '4111 1111 1111 1234',
        expMonth: '',
        expYear: '27',
        cvv: '987',
      },
    ]);
    expect(screen.getByText('Visa •••• 1234')).toBeTruthy();
    expect(within(rowOf('Card number')).getByText('•••• 1234')).toBeTruthy();
    expect(within(rowOf('Expires')).getByText('27')).toBeTruthy();
    expect(within(rowOf('CVV')).getByText(dots(3))).toBeTruthy();
    expect(within(rowOf('Cardholder name')).getByText('-')).toBeTruthy();
    fireEvent.click(button('Show card number'));
    expect(within(rowOf('Card number')).getByText('4111 1111 1111 1234')).toBeTruthy();
    fireEvent.click(button('Copy card number'));
    await waitFor(() => expect(clipboard).toEqual(['4111 1111 1111 1234']));
  });

  it('an SSH key: the fingerprint of a real key, the private key as 48 dots', async () => {
    await openEntry([
      { type: 'ssh-key', name: 'deploy', publicKey: fixtureKey, privateKey: 'PRIVATE', keyType: 'ed25519' },
    ]);
    expect(await screen.findByText(fixturePrints['ed25519']!)).toBeTruthy();
    expect(within(rowOf('Private key')).getByText(dots(48))).toBeTruthy();
    fireEvent.click(button('Show private key'));
    expect(within(rowOf('Private key')).getByText('PRIVATE')).toBeTruthy();
  });

  it.each([
    ['without a second piece', 'ssh-ed25519'],
    ['with a second piece that is not Base64', 'ssh-ed25519 not*base64'],
  ])('an SSH key %s has no fingerprint row', async (_case, publicKey) => {
    await openEntry([{ type: 'ssh-key', name: 'odd', publicKey, privateKey: '' }]);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(screen.queryByText('Fingerprint')).toBeNull();
    expect(within(rowOf('Private key')).getByText('-')).toBeTruthy();
  });

  it('two custom fields named PIN share the check mark; a hidden one is masked until shown', async () => {
    await openEntry([
      {
        type: 'note',
        name: 'Bank',
        notes: 'Branch codes',
        customFields: [
          { key: 'PIN', value: '123456789012345678', hidden: true },
          { key: 'PIN', value: '2468' },
          { key: 'Branch', value: '' },
        ],
      },
    ]);
    expect(screen.getByText(dots(16))).toBeTruthy();
    expect(within(rowOf('Branch')).getByText('-')).toBeTruthy();
    expect(within(rowOf('Branch')).queryByRole('button')).toBeNull();
    fireEvent.click(button('Show value'));
    expect(screen.getByText('123456789012345678')).toBeTruthy();
    const copies = screen.getAllByRole('button', { name: 'Copy pin' });
    fireEvent.click(copies[0]!);
    await waitFor(() => expect(clipboard).toEqual(['123456789012345678']));
    fireEvent.click(copies[1]!);
    await waitFor(() => expect(clipboard).toEqual(['123456789012345678', '2468']));
    await waitFor(() => {
      for (const copy of screen.getAllByRole('button', { name: 'Copy pin' }))
        expect(copy.querySelector('path')?.getAttribute('d')).toBe('M20 6 9 17l-5-5');
    });
  });
});

describe('actions', () => {
  it('archives and restores, with the banner and the times line', async () => {
    await openEntry([login({ createdAt: Date.UTC(2024, 0, 2, 12), updatedAt: Date.UTC(2024, 5, 3, 12) })]);
    expect(screen.getByText(/^Created Jan 2, 2024, .* · Updated Jun 3, 2024, [^·]*$/)).toBeTruthy();
    fireEvent.click(button('Archive entry'));
    expect(
      await screen.findByText('Kept in your vault, but hidden from the list and never offered for autofill.'),
    ).toBeTruthy();
    expect(screen.getByText(/^Created .* · Updated .* · Archived /)).toBeTruthy();
    fireEvent.click(button('Restore entry'));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
  });

  it('deletes after confirmation and opens the list; a failed delete stays', async () => {
    await openEntry([login()]);
    fireEvent.click(button('Delete entry'));
    expect(screen.getByText('Delete this entry permanently?')).toBeTruthy();
    fireEvent.click(button('Cancel'));
    expect(screen.queryByText('Delete this entry permanently?')).toBeNull();

    fireEvent.click(button('Delete entry'));
    fake.fail('storage_write_vault_entries', 'disk full');
    fireEvent.click(button('Delete'));
    await waitFor(() => expect((button('Delete') as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByRole('heading', { level: 1, name: 'example' })).toBeTruthy();

    fake.heal();
    fireEvent.click(button('Delete'));
    // At the list, which has no way back.
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Go back' })).toBeNull());
    expect(screen.queryByRole('heading', { level: 1, name: 'example' })).toBeNull();
    expect(await storedEntries()).toEqual([]);
  });
});
