import { describe, expect, it } from 'vitest';
import type { PlainEntry } from '../../core/vault';
import { ENTRY_FORM_MODES, formModeOf, formOf, type LoginForm } from './entry-form-modes';

const passkey = {
  credentialId: 'cred',
  rpId: 'example.com',
  userHandle: 'h',
  userName: 'ann',
  alg: -7,
  publicKeyCose: 'pk',
  privateKey: 'sk',
  signCount: 0,
  createdAt: 1_700_000_000_000,
};

describe('toForm and toEntry', () => {
  it.each<[string, PlainEntry]>([
    [
      'a full login',
      {
        type: 'login',
        name: 'Mail',
        urls: ['https://mail.example', 'https://webmail.example'],
        username: 'ann',
        password: 'pw',
        totp: 'otpauth://totp/Mail:ann?secret=JBSWY3DPEHPK3PXP',
        notes: 'n',
        autofillEnabled: false,
        autoSubmit: true,
        subdomainMatch: 'exact',
        passkeys: [passkey],
      },
    ],
    ['a bare login', { type: 'login', name: '', urls: [], username: '', password: '' }],
    [
      'a card',
      {
        type: 'card',
        name: 'Visa',
        cardholderName: 'Ann',
        number: '4111 1111 1111 1111',
        brand: 'Visa',
        expMonth: '04',
        expYear: '29',
        cvv: '123',
        notes: 'n',
      },
    ],
    [
      'a card of no known brand',
      { type: 'card', name: 'X', cardholderName: '', number: '9999', expMonth: '', expYear: '', cvv: '' },
    ],
    ['a note', { type: 'note', name: 'Note', notes: 'line 1\nline 2' }],
    ['an empty note', { type: 'note', name: 'Note' }],
    [
      'an SSH key',
      {
        type: 'ssh-key',
        name: 'Server',
        publicKey: 'ssh-ed25519 AAAAC3Nza key',
        privateKey: '-----BEGIN OPENSSH PRIVATE KEY-----\n…',
        passphrase: 'pp',
        notes: 'n',
        keyType: 'ed25519',
      },
    ],
    ['an SSH key of no known type', { type: 'ssh-key', name: 'K', publicKey: '', privateKey: '' }],
  ])('%s survives the round trip', (_case, entry) => {
    const mode = formModeOf(entry.type);
    expect(mode.toEntry(formOf(entry))).toEqual(entry);
  });

  it('turns the empty login form into a login without optional keys', () => {
    expect(ENTRY_FORM_MODES.login.toEntry(ENTRY_FORM_MODES.login.emptyForm(''))).toEqual({
      type: 'login',
      name: '',
      urls: [],
      username: '',
      password: '',
    });
  });

  it('trims websites and drops blank ones, trims the key and keeps notes as typed', () => {
    const values: LoginForm = {
      ...ENTRY_FORM_MODES.login.emptyForm('https://a.example'),
      urls: [{ value: '   ' }, { value: ' https://b.example ' }],
      totp: '  JBSWY3DPEHPK3PXP ',
      notes: ' keep ',
    };
    expect(ENTRY_FORM_MODES.login.toEntry(values)).toMatchObject({
      urls: ['https://b.example'],
      totp: 'JBSWY3DPEHPK3PXP',
      notes: ' keep ',
    });
    expect(ENTRY_FORM_MODES.login.emptyForm('https://a.example').urls).toEqual([{ value: 'https://a.example' }]);
  });

  it.each([
    ['4111 1111 1111 1111', 'Visa'],
    ['5555 5555 5555 4444', 'Mastercard'],
    ['3782 822463 10005', 'Amex'],
    ['6011 1111 1111 1117', 'Discover'],
    ['1234', undefined],
  ])('sets the brand of %s to %s at every save', (number, brand) => {
    const entry = ENTRY_FORM_MODES.card.toEntry({ ...ENTRY_FORM_MODES.card.emptyForm(''), number });
    expect(entry.brand).toBe(brand);
    expect('brand' in entry).toBe(brand !== undefined);
  });

  it('sets the SSH key type from the keys at every save', () => {
    const form = { ...ENTRY_FORM_MODES['ssh-key'].emptyForm(''), publicKey: 'sk-ssh-ed25519@openssh.com AAAA' };
    expect(ENTRY_FORM_MODES['ssh-key'].toEntry(form).keyType).toBe('ed25519');
  });

  it('gives an unknown type the login mode', () => {
    expect(formModeOf('wifi').type).toBe('login');
    expect(formModeOf('toString').type).toBe('login');
  });
});
