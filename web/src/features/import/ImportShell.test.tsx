import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderScreen } from '../../components/testing/render';
import type { PlainEntry } from '../../core/vault';
import { seedVault } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { ImportShell, MAX_IMPORT_FILE_MB } from './ImportShell';

// Each test unlocks a vault: slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

let fake: NativeFake;
afterEach(() => {
  cleanup();
  fake.uninstall();
});

const login = (name: string, username: string, password: string, url: string): PlainEntry => ({
  type: 'login',
  name,
  urls: [url],
  username,
  password,
});

/** The wizard over a vault holding `entries`, unlocked through its own unlock form. */
async function openWizard(entries: PlainEntry[] = [], onClose = vi.fn(), maxFileMb = MAX_IMPORT_FILE_MB) {
  fake = installNativeFake();
  await seedVault(fake.platform, { entries });
  await renderScreen(<ImportShell onClose={onClose} maxFileMb={maxFileMb} />, {
    platform: fake.platform,
    session: true,
  });
  expect(await screen.findByText('Unlock your vault to import into it')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Close import' })).toBeNull();
  fireEvent.change(screen.getByLabelText('Master password'), { target: { value: 'pw' } });
  fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
  await screen.findByText('Bring your logins, cards and notes over from another manager', {}, { timeout: 10_000 });
  return onClose;
}

const pick = (source: string, file: File) =>
  fireEvent.change(screen.getByLabelText(source), { target: { files: [file] } });
const csv = (text: string, name = 'export.csv') => new File([text], name, { type: 'text/csv' });

describe('the import wizard', () => {
  it('lists the nine sources of this desktop', async () => {
    await openWizard();
    const rows = screen.getByRole('list', { name: 'Import sources' }).querySelectorAll('input[type=file]');
    expect(rows).toHaveLength(9);
    for (const label of [
      'Corvane (.corvane)',
      'Bitwarden',
      '1Password',
      'Proton Pass',
      'LastPass',
      'KeePass (XML)',
      'KeePass (.kdbx)',
      'Apple Passwords',
      'Google Password Manager',
    ])
      expect(screen.getByLabelText(label)).toBeTruthy();
  });

  it('previews a file without what the vault holds, imports it and shows the done screen', async () => {
    const onClose = await openWizard([login('Mail', 'ann', 'pw1', 'https://mail.example.com/')]);
    const writes = () => fake.bridge.calls.filter((c) => c.cmd === 'storage_write_vault_entries').length;
    const atStart = writes();
    pick(
      'Google Password Manager',
      csv(
        'name,url,username,password\n' +
          'Mail,https://mail.example.com/,ann,pw1\n' +
          'Shop,https://shop.example/,bob,pw2\n' +
          'Shop,https://shop.example/,bob,pw2\n' +
          'News,https://news.example/,carol,pw3\n',
      ),
    );
    expect(await screen.findByText('Review what we found in your Google Password Manager export')).toBeTruthy();
    expect(screen.getByText('2 items ready to import')).toBeTruthy();
    expect(screen.getByText('2 Logins')).toBeTruthy();
    expect(screen.getByText('2 more were already in your vault and will not be added again.')).toBeTruthy();
    // Nothing is written before the import is confirmed, and the import is one vault save.
    expect(writes()).toBe(atStart);
    fireEvent.click(screen.getByRole('button', { name: 'Import 2 items' }));
    expect(await screen.findByRole('heading', { name: 'Imported 2 items' })).toBeTruthy();
    expect(writes() - atStart).toBe(1);
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [
      'a file already in the vault',
      'name,url,username,password\nMail,https://mail.example.com/,ann,pw1\n',
      'Everything in this file is already in your vault, so there is nothing to import.',
    ],
    [
      'rows that are all empty',
      'name,url,username,password\nx,,,\ny,,,\nz,,,\n',
      'This file held 3 items, but none matched a supported format.',
    ],
    [
      'one empty row',
      'name,url,username,password\nx,,,\n',
      'This file held 1 item, but none matched a supported format.',
    ],
    ['a header alone', 'name,url,username,password\n', 'No importable items were found in this file.'],
    [
      "another manager's header",
      'url,username,password,totp,extra,name,grouping,fav\n',
      'This looks like an export from LastPass. Go back and choose LastPass instead.',
    ],
  ])('stays on the source list for %s', async (_, text, message) => {
    await openWizard([login('Mail', 'ann', 'pw1', 'https://mail.example.com/')]);
    pick('Google Password Manager', csv(text));
    expect(await screen.findByText(message)).toBeTruthy();
    expect(screen.getByRole('list', { name: 'Import sources' })).toBeTruthy();
  });

  it('refuses a file one byte over the limit before reading it, and reads one of exactly the limit', async () => {
    await openWizard([], vi.fn(), 2);
    const limit = 2 * 1_048_576;
    const over = new File([new Uint8Array(limit + 1)], 'big.json');
    const read = vi.spyOn(over, 'text');
    pick('Bitwarden', over);
    expect(await screen.findByText('This file is too large to import (2.0 MB; max 2 MB).')).toBeTruthy();
    expect(read).not.toHaveBeenCalled();
    const json = '{"items":[]}';
    pick('Bitwarden', new File([json + ' '.repeat(limit - json.length)], 'fits.json'));
    expect(await screen.findByText('No importable items were found in this file.')).toBeTruthy();
  });

  it('shows eight warnings and counts the rest', async () => {
    await openWizard();
    const rows = Array.from({ length: 11 }, (_, i) => `https://s${i}.example,u${i},p${i},,,Site ${i},Folder${i},0`);
    pick('LastPass', csv(`url,username,password,totp,extra,name,grouping,fav\n${rows.join('\n')}\n`));
    expect(await screen.findByText('11 items ready to import')).toBeTruthy();
    // One warning only: the folder count.
    expect(screen.getByText('11 item(s) were in a LastPass folder, imported as tags.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Choose another file' }));
    const bitwarden = {
      items: Array.from({ length: 10 }, (_, i) => ({
        type: 1,
        name: `Site ${i}`,
        login: { username: 'u', password: 'p', fido2Credentials: [{ credentialId: 'x' }] },
      })),
    };
    pick('Bitwarden', new File([JSON.stringify(bitwarden)], 'bw.json'));
    expect(await screen.findByText('…and 2 more')).toBeTruthy();
    expect(screen.getAllByText(/passkey 1 had an unexpected shape/)).toHaveLength(8);
  });

  it('opens a KeePass database after the credential form, with its messages for native failures', async () => {
    await openWizard();
    const calls: Record<string, unknown>[] = [];
    let answer: unknown = [
      {
        strings: [
          { key: 'Title', value: 'Bank', protected: false },
          { key: 'Password', value: 'pw', protected: true },
        ],
      },
    ];
    fake.wrap('crypto_open_kdbx', (args) => {
      calls.push(args);
      if (typeof answer === 'string') throw new Error(answer);
      return answer;
    });
    pick('KeePass (.kdbx)', new File([new Uint8Array([1, 2, 3])], 'db.kdbx'));
    expect(await screen.findByText('Enter the password for your KeePass (.kdbx) database')).toBeTruthy();
    const open = screen.getByRole('button', { name: 'Open database' }) as HTMLButtonElement;
    expect(open.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('KeePass master password'), { target: { value: 'wrong' } });
    answer = 'KDBX_WRONG_CREDENTIAL';
    fireEvent.click(open);
    expect(await screen.findByText('Wrong master password or key file.')).toBeTruthy();
    answer = 'KDBX_UNSUPPORTED_VERSION';
    fireEvent.click(open);
    expect(await screen.findByText(/^Only KeePass KDBX4 databases are supported\./)).toBeTruthy();

    answer = [{ strings: [{ key: 'Title', value: 'Bank', protected: false }] }];
    fireEvent.change(screen.getByLabelText('KeePass master password'), { target: { value: 'right' } });
    fireEvent.change(screen.getByLabelText('Key file (optional)'), {
      target: { files: [new File(['KEY'], 'db.key')] },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Open database' }));
    // One of anything is singular, in the count and on the button.
    expect(await screen.findByText('1 item ready to import')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Import 1 item' })).toBeTruthy();
    expect(calls.at(-1)).toEqual({ fileB64: 'AQID', password: 'right', keyfileB64: 'S0VZ' });
    expect(calls[0]).not.toHaveProperty('keyfileB64', expect.anything());
  });

  it('says up front that a .corvane cannot be opened here, and asks for no file or password', async () => {
    await openWizard();
    const input = screen.getByLabelText('Corvane (.corvane)') as HTMLInputElement;
    expect(input.disabled).toBe(true);
    expect(input.getAttribute('aria-describedby')).toBeTruthy();
    expect(document.getElementById(input.getAttribute('aria-describedby')!)?.textContent).toBe(
      "Opening a .corvane isn't available here.",
    );
    expect(screen.queryByLabelText('Password for the file')).toBeNull();
  });
});
