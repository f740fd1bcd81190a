// @vitest-environment node
/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable } from '../../../core/testing/corvane-cmd';
import { loadCatalog } from '../../../i18n/catalogs';
import { importBitwarden } from './bitwarden';
import { importApple, importGoogle, importLastPass } from './csv-importers';
import { importKeepassXml } from './keepass';
import { importOnePassword } from './onepassword';
import { importProtonPass } from './protonpass';
import type { ImportCrypto } from './result';
import { makeZip } from './testing/zip-writer';

const fixture = (name: string) => readFileSync(join(import.meta.dirname, 'fixtures', name), 'utf8');
const ED25519 = 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIE6u2qK1lR6TuvqDAzbhUNPhq2hShXQxi5c6N9GIQ6Wi deploy';
const OTP = 'otpauth://totp/Mail:ann?secret=JBSWY3DPEHPK3PXP';
// The fixtures' P-256 key as the native import answers it.
const KEY = {
  alg: -7,
  privateKey: 'FmaaZtRlWkVK/IqWL9WVXDgBcT1Rk5V/cQ+gomokS3I=',
  publicKeyCose:
    'pQECAyYgASFYIIQPX122cn1jMced3EX4b/QNWaaUdKp5ZDvqe8ItyHsGIlggCNpJGx5GXkyqu3K29TzcUTGk8+zD/GMQh5l6BxDEUf0=',
};

// Passkey keys are converted by the real native code.
let cmd: CorvaneCmd;
let crypto: ImportCrypto;
beforeAll(async () => {
  await loadCatalog('en');
  if (!corvaneCmdAvailable()) throw new Error('build corvane-cmd first (scripts/build)');
  cmd = await CorvaneCmd.start();
  crypto = { passkeyImportPkcs8: (pkcs8B64) => cmd.call('crypto_passkey_import_pkcs8', { pkcs8B64 }) };
});
afterAll(() => cmd?.close());

describe('Bitwarden', () => {
  it('reads every item type, folders and collections as tags, and checks each passkey', async () => {
    const result = await importBitwarden(fixture('bitwarden.json'), crypto);
    const created = Date.parse('2024-03-01T10:00:00.000Z');
    expect(result.imported).toEqual([
      {
        type: 'login',
        name: 'Mail',
        notes: 'primary account',
        tags: ['Work', 'Team-Shared'],
        customFields: [
          { key: 'PIN', value: '4321', hidden: true },
          { key: 'Recovery', value: 'blue' },
        ],
        urls: ['https://mail.example.com'],
        username: 'ann@example.com',
        password: 'tide-93',
        totp: OTP,
        subdomainMatch: 'exact',
        createdAt: created,
        passkeys: [
          {
            credentialId: 'D4+tW9nLRp+hZXCGdyiVDg==',
            rpId: 'mail.example.com',
            rpName: 'Mail',
            userHandle: 'dXNlci1oYW5kbGU=',
            userName: 'ann',
            ...KEY,
            signCount: 0,
            createdAt: created,
          },
        ],
      },
      { type: 'login', name: 'Forum', urls: ['https://forum.example.org'], username: 'ann', password: 'pw' },
      { type: 'login', name: 'Forum', urls: ['https://forum.example.org'], username: 'ann', password: 'pw' },
      {
        type: 'card',
        name: 'Visa',
        archivedAt: Date.parse('2025-01-05T00:00:00.000Z'),
        cardholderName: 'Ann Example',
        number: '4111 1111 1111 1111',
        brand: 'Visa',
        expMonth: '3',
        expYear: '2029',
        cvv: '123',
      },
      { type: 'ssh-key', name: 'Deploy key', publicKey: ED25519, privateKey: '', keyType: 'ed25519' },
      { type: 'note', name: 'Wifi', notes: 'router in the hall' },
      {
        type: 'note',
        name: 'Me',
        customFields: [
          { key: 'firstName', value: 'Ann' },
          { key: 'lastName', value: 'Example' },
        ],
      },
    ]);
    expect(result.warnings).toEqual([
      '"Mail" passkey 1 had its signature counter reset to zero.',
      '"Mail" passkey 1 had no valid creation date; a fallback date was used.',
      '"Mail" passkey 2 uses an unsupported key type, algorithm, or curve and was skipped.',
      '"Mail" passkey 3 has an invalid relying-party ID and was skipped.',
      '"Mail" passkey 4 has a credential ID that is neither a UUID nor a b64.-prefixed value, so it was skipped.',
      '"Mail" passkey 5 had an unexpected shape and was skipped.',
    ]);
    expect(result).toMatchObject({ skipped: 0, byType: { login: 3, card: 1, 'ssh-key': 1, note: 2 } });
  });

  it.each([
    [
      'an encrypted export, even with items',
      { encrypted: true, items: [] },
      /^This is an encrypted \(password-protected\) Bitwarden export\. .*"Password protected" turned off/,
    ],
    ['a password-protected export', { passwordProtected: true }, /^This is an encrypted/],
    ['a file without items', { folders: [] }, /^This doesn't look like a Bitwarden JSON export\.$/],
    ['a field of the wrong kind', { items: [{ type: '1' }] }, /^This doesn't look like a Bitwarden JSON export\.$/],
  ])('refuses %s', async (_, doc, message) => {
    await expect(importBitwarden(JSON.stringify(doc), crypto)).rejects.toThrow(message);
  });

  it('refuses text that is not JSON', async () => {
    await expect(importBitwarden('name,url', crypto)).rejects.toThrow(
      "This doesn't look like a Bitwarden JSON export.",
    );
  });

  it('counts a failed key conversion and warns once no passkey converted', async () => {
    const doc = JSON.parse(fixture('bitwarden.json')) as { items: { login?: { fido2Credentials?: unknown[] } }[] };
    const broken = { passkeyImportPkcs8: async () => ({ ...KEY, publicKeyCose: '' }) };
    const result = await importBitwarden(JSON.stringify({ items: [doc.items[0]] }), broken);
    expect(result.warnings).toContain('"Mail" passkey 1 has invalid private-key material and was skipped.');
    expect(result.warnings.at(-1)).toBe(
      "No passkey could be converted, which usually means the app's crypto module is out of date rather than a problem with your export.",
    );
    expect(result.imported[0]).not.toHaveProperty('passkeys');
  });
});

describe('CSV exports', () => {
  it('reads LastPass logins, notes and structured notes, with folders as tags', () => {
    const result = importLastPass(fixture('lastpass.csv'));
    expect(result.imported).toEqual([
      {
        type: 'login',
        name: 'Bank',
        urls: ['https://bank.example'],
        username: 'ann',
        password: 'pass,with "quotes"',
        notes: 'two\nlines',
        tags: ['Work', 'Mail'],
      },
      {
        type: 'card',
        name: 'My card',
        notes: 'keep it safe\nsecond line',
        cardholderName: 'Ann Example',
        number: '4111111111111111',
        brand: 'Visa',
        expMonth: '3',
        expYear: '2027',
        cvv: '123',
      },
      {
        type: 'ssh-key',
        name: 'Git key',
        publicKey: ED25519,
        privateKey: '',
        passphrase: 'hush',
        keyType: 'ed25519',
        customFields: [
          { key: 'Bit Strength', value: '256' },
          { key: 'Hostname', value: 'git.example' },
        ],
      },
      {
        type: 'note',
        name: 'Server',
        customFields: [
          { key: 'Hostname', value: 'db.example' },
          { key: 'Username', value: 'root' },
          { key: 'Password', value: 's3cret', hidden: true },
        ],
      },
      { type: 'note', name: 'Plain note', notes: 'plain note text', tags: ['Personal'] },
      // A bare scheme is an address only for the check of empty rows.
      { type: 'login', name: '', urls: [], username: '', password: '' },
      { type: 'login', name: 'solo', urls: [], username: 'solo', password: '' },
    ]);
    expect(result.skipped).toBe(1);
    expect(result.warnings).toEqual(['2 item(s) were in a LastPass folder, imported as tags.']);
  });

  it('reads Apple and Google logins, naming nameless ones by host or user', () => {
    expect(importApple(fixture('apple.csv'))).toMatchObject({
      imported: [
        {
          type: 'login',
          name: 'Mail',
          urls: ['https://mail.example.com/login'],
          username: 'ann',
          password: 'pw1',
          totp: OTP,
        },
        { type: 'login', name: 'shop.example', username: 'bob', password: 'pw2', notes: 'a note, with comma' },
      ],
      skipped: 1,
    });
    expect(importGoogle(fixture('google.csv')).imported).toEqual([
      {
        type: 'login',
        name: 'accounts.example.com',
        urls: ['https://accounts.example.com/'],
        username: 'carol',
        password: 'pw3',
      },
      { type: 'login', name: 'News', urls: ['news.example.org'], username: 'dave', password: 'pw4', notes: 'daily' },
    ]);
  });

  it.each([
    [
      'google',
      'a LastPass header',
      importGoogle,
      fixture('lastpass.csv'),
      'This looks like an export from LastPass. Go back and choose LastPass instead.',
    ],
    [
      'lastpass',
      'an Apple header',
      importLastPass,
      fixture('apple.csv'),
      'This looks like an export from Apple Passwords. Go back and choose Apple Passwords instead.',
    ],
    [
      'apple',
      'a Google header',
      importApple,
      fixture('google.csv'),
      'This looks like an export from Google Password Manager. Go back and choose Google Password Manager instead.',
    ],
    [
      'apple',
      'no header',
      importApple,
      'a,b\n1,2\n',
      "This doesn't look like an export from Apple Passwords. Its first line should be the column names.",
    ],
  ])('as %s, names %s', (_, __, importer, text, message) => {
    expect(() => importer(text)).toThrow(message);
  });
});

describe('KeePass XML', () => {
  it('walks the groups, skips the recycle bin and history, and turns KeePassXC passkeys into passkeys', async () => {
    const result = await importKeepassXml(fixture('keepass.xml'), crypto);
    const [root, passkey, oldPasskey, empty, work, bank] = result.imported;
    expect(result.imported.map((e) => e.name)).toEqual([
      'Root entry',
      'Passkey site',
      'Old passkey',
      '',
      'Work site',
      'Bank',
    ]);
    expect(root).toEqual({
      type: 'login',
      name: 'Root entry',
      notes: 'uses &lt; literally',
      urls: ['https://root.example'],
      username: 'ann',
      password: 'p&w',
      totp: 'otpauth://totp/Root:ann?secret=JBSWY3DPEHPK3PXP',
      customFields: [
        { key: 'Second URL', value: 'https://alt.example' },
        { key: 'Secret answer', value: 'blue', hidden: true },
      ],
      tags: ['a', 'b', 'c'],
    });
    expect(passkey).toMatchObject({
      username: 'ann',
      passkeys: [
        {
          credentialId: 'Y3JlZGVudGlhbA==',
          userHandle: 'dXNlci1pZA==',
          rpId: 'passkeys.example',
          userName: 'ann',
          ...KEY,
          signCount: 0,
        },
      ],
    });
    expect(passkey).not.toHaveProperty('customFields');
    expect(oldPasskey).toMatchObject({
      customFields: expect.arrayContaining([{ key: 'KPEX_PASSKEY_RELYING_PARTY', value: 'old.example' }]),
    });
    expect(empty).toEqual({ type: 'login', name: '', urls: [], username: '', password: '' });
    // A reference to a lone surrogate stays as written.
    expect(bank).toMatchObject({ password: '🔑key&#55296;', tags: ['Work', 'Mail'] });
    expect(work).toMatchObject({
      tags: ['Work'],
      customFields: expect.arrayContaining([{ key: 'KPEX_PASSKEY_USERNAME', value: 'ann' }]),
    });
    expect(result.warnings).toEqual([
      'The passkey on "Old passkey" in SEC1 form rather than PKCS#8, so it was kept as fields instead.',
      'The passkey on "Work site" has no private key, so it was kept as fields instead.',
    ]);
  });

  it.each([
    ['not XML', 'this is not xml'],
    ['another XML document', '<?xml version="1.0"?><Other><Root/></Other>'],
    ['a document type declaration', '<!DOCTYPE x [<!ENTITY a "b">]><KeePassFile><Root/></KeePassFile>'],
    ['an unclosed element', '<KeePassFile><Root>'],
  ])('refuses %s', async (_, text) => {
    await expect(importKeepassXml(text, crypto)).rejects.toThrow("This doesn't look like a KeePass 2.x XML export.");
  });
});

describe('zip exports', () => {
  it('reads 1Password items of every category', async () => {
    const bytes = await makeZip([
      { name: 'export.attributes', data: '{}' },
      { name: 'export.data', data: fixture('1password-export.data') },
    ]);
    expect((await importOnePassword(bytes)).imported).toEqual([
      {
        type: 'login',
        name: 'Mail',
        notes: 'main account',
        tags: ['work', 'mail'],
        urls: ['https://mail.example.com', 'https://webmail.example.com'],
        username: 'ann@example.com',
        password: 'tide-93',
        totp: OTP,
        customFields: [
          { key: 'recovery code', value: 'rc-123', hidden: true },
          { key: 'backup-mail', value: 'ann@backup.example' },
          { key: 'Field', value: '+1 555 0100' },
        ],
      },
      {
        type: 'card',
        name: 'Visa',
        cardholderName: 'Ann Example',
        number: '4111111111111111',
        brand: 'Visa',
        expMonth: '1',
        expYear: '2027',
        cvv: '123',
        customFields: [{ key: 'PIN', value: '0000', hidden: true }],
      },
      {
        type: 'ssh-key',
        name: 'Deploy key',
        publicKey: ED25519,
        privateKey: '',
        keyType: 'ed25519',
        customFields: [{ key: 'host', value: 'git.example' }],
      },
      { type: 'note', name: 'Alarm', notes: 'code is in the drawer' },
    ]);
  });

  it('reads Proton Pass vaults as tags and leaves trashed items out', async () => {
    const bytes = await makeZip([{ name: 'Proton Pass/data.json', data: fixture('protonpass-data.json') }]);
    const result = await importProtonPass(bytes);
    expect(result.imported).toEqual([
      {
        type: 'login',
        name: 'Mail',
        notes: 'main',
        tags: ['Personal'],
        urls: ['https://mail.example.com'],
        username: 'ann',
        password: 'tide-93',
        totp: OTP,
        customFields: [
          { key: 'email', value: 'ann@example.com' },
          { key: 'answer', value: 'blue', hidden: true },
        ],
      },
      {
        type: 'card',
        name: 'Visa',
        tags: ['Personal'],
        cardholderName: 'Ann Example',
        number: '4111111111111111',
        brand: 'Visa',
        expMonth: '3',
        expYear: '2027',
        cvv: '123',
        customFields: [{ key: 'PIN', value: '0000', hidden: true }],
      },
      { type: 'login', name: 'Shop alias', tags: ['Family'], urls: [], username: 'alias@proton.example', password: '' },
      { type: 'note', name: 'Me', tags: ['Family'], customFields: [{ key: 'fullName', value: 'Ann Example' }] },
      {
        type: 'card',
        name: 'Old card',
        tags: ['Family'],
        cardholderName: '',
        number: '5500000000000004',
        brand: 'Mastercard',
        expMonth: '1',
        expYear: '2026',
        cvv: '',
      },
    ]);
    expect(result).toMatchObject({ skipped: 0, warnings: ['"Mail" has a passkey, which can\'t be imported yet.'] });
  });

  it.each([
    ['text instead of bytes', async () => 'PK', "Couldn't read this .1pux file. It may be corrupt."],
    [
      'bytes that are no archive',
      async () => new Uint8Array([1, 2, 3]),
      "Couldn't read this .1pux file. It may be corrupt.",
    ],
    [
      'an archive without the member',
      () => makeZip([{ name: 'other.json', data: '{}' }]),
      "This doesn't look like a 1Password .1pux export.",
    ],
    [
      'a member that is not JSON',
      () => makeZip([{ name: 'export.data', data: 'nope' }]),
      "This doesn't look like a 1Password .1pux export.",
    ],
    [
      'a member of another shape',
      () => makeZip([{ name: 'export.data', data: '{"accounts":1}' }]),
      "This doesn't look like a 1Password .1pux export.",
    ],
  ])('refuses %s', async (_, bytes, message) => {
    await expect(importOnePassword(await bytes())).rejects.toThrow(message);
  });
});
