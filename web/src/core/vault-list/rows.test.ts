import { beforeAll, describe, expect, it } from 'vitest';
import { loadCatalog } from '../../i18n/catalogs';
import type { VaultEntry } from '../vault/entry-schema';
import { toVaultListRow } from './rows';

beforeAll(() => loadCatalog('en'));

const base = { id: 'x', name: 'Name' };

describe('row models', () => {
  it.each<[string, VaultEntry, string, string, string[]]>([
    [
      'a login',
      { ...base, type: 'login', name: 'github', urls: ['https://github.com'], username: 'ann', password: 'pw' },
      'GI',
      'ann',
      ['username', 'password'],
    ],
    [
      'a login with an empty password and a key',
      { ...base, type: 'login', urls: [], username: '', password: '', totp: 'jbsw y3dp-ehpk 3pxp' },
      'NA',
      '',
      ['username', 'password', 'verification code'],
    ],
    [
      'a login whose key does not parse',
      { ...base, type: 'login', urls: [], username: '', password: '', totp: 'not a key!' },
      'NA',
      '',
      ['username', 'password'],
    ],
    [
      'a card without a stored brand',
      {
        ...base,
        type: 'card',
        cardholderName: '',
        number: '5500 0000 0000 0004',
        expMonth: '',
        expYear: '29',
        cvv: '',
      },
      '',
      'Mastercard •••• 0004',
      ['card number', 'expiry'],
    ],
    [
      'an empty card',
      { ...base, type: 'card', cardholderName: '', number: '', expMonth: '', expYear: '', cvv: '' },
      '',
      'Payment card',
      [],
    ],
    ['a note', { ...base, type: 'note', notes: '\n \n  First line  \nsecond' }, '', 'First line', ['contents']],
    ['an empty note', { ...base, type: 'note' }, '', 'Secure note', []],
    [
      'an SSH key',
      { ...base, type: 'ssh-key', publicKey: 'ssh-ed25519 AAAA', privateKey: '', keyType: 'ed25519' },
      '',
      'SSH key · ed25519',
      ['public key'],
    ],
    [
      'a login with custom fields',
      {
        ...base,
        type: 'login',
        urls: [],
        username: 'u',
        password: 'p',
        customFields: [
          { key: 'PIN', value: '1234', hidden: true },
          { key: 'Empty', value: '' },
        ],
      },
      'NA',
      'u',
      ['username', 'password', 'PIN'],
    ],
  ])('%s', (_, entry, initials, secondary, copyLabels) => {
    const row = toVaultListRow(entry, false);
    expect(row.initials).toBe(initials);
    expect(row.secondary).toBe(secondary);
    expect(row.copyItems.map((c) => c.label)).toEqual(copyLabels);
  });

  it('reads an unknown type as a login', () => {
    const row = toVaultListRow({ ...base, type: 'identity', urls: [], username: 'me', password: '' } as never, false);
    expect(row.secondary).toBe('me');
  });

  it('marks a leaked login only while the breach check is on', () => {
    const entry: VaultEntry = {
      ...base,
      type: 'login',
      urls: [],
      username: '',
      password: '',
      breach: { leaked: true, checkedAt: 1 },
    };
    expect(toVaultListRow(entry, true).leaked).toBe(true);
    expect(toVaultListRow(entry, false).leaked).toBe(false);
  });

  it('searches the tags, a hidden field and the card brand, never a password or a full card number', () => {
    const login = toVaultListRow(
      {
        ...base,
        type: 'login',
        urls: ['https://a.example'],
        username: 'Ann',
        password: 'Sekret',
        notes: 'private',
        tags: ['Work', 'Home-Office'],
        customFields: [{ key: 'PIN', value: '9876', hidden: true }],
      },
      false,
    );
    expect(login.searchText).toBe('name ann https://a.example pin 9876 work home-office');
    expect(login.tagKeys).toEqual(['work', 'home-office']);
    const card = toVaultListRow(
      { ...base, type: 'card', cardholderName: 'Ann', number: '4111111111111111', expMonth: '', expYear: '', cvv: '1' },
      false,
    );
    expect(card.searchText).toBe('name ann visa 1111');
  });
});
