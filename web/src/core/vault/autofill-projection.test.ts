import { describe, expect, it } from 'vitest';
import { autofillProjection, hostnameOf } from './autofill-projection';

describe('hostnameOf', () => {
  it.each([
    ['https://Mail.Example.com:8443/login?x=1', 'mail.example.com'],
    ['http://[::1]/', '[::1]'],
    ['example.com', 'example.com'],
    ['Example.org', 'Example.org'],
    ['not a url at all', 'not a url at all'],
    ['androidapp://com.example.app', ''],
    ['android:com.example', ''],
    ['iosapp://123', ''],
    ['IOS:abc', ''],
    ['appid:xyz', ''],
    ['mailto:a@b.c', ''],
  ])('%s gives %o', (address, host) => {
    expect(hostnameOf(address)).toBe(host);
  });
});

describe('autofillProjection', () => {
  it('projects unarchived logins and cards in entry order and leaves out the rest', () => {
    const entries = [
      { id: 'n', type: 'note', name: 'Note' },
      {
        id: 'l',
        type: 'login',
        name: 'Mail',
        urls: ['https://mail.example/a', 'androidapp://x', '', 'mail.example'],
        username: 'ann',
        password: 'pw',
        totp: 'JBSW',
        notes: 'never projected',
        customFields: [
          { key: 'pin', value: '' },
          { key: 'answer', value: '42', hidden: true },
        ],
        autofillEnabled: true,
        subdomainMatch: 'exact',
        passkeys: [],
        tags: ['x'],
      },
      { id: 'a', type: 'login', name: 'Gone', urls: [], username: '', password: '', archivedAt: 5 },
      { id: 's', type: 'ssh-key', name: 'Box', publicKey: 'p', privateKey: 'k' },
      {
        id: 'c',
        type: 'card',
        name: 'Visa',
        cardholderName: 'Ann',
        number: '4111',
        expMonth: '1',
        expYear: '30',
        cvv: '1',
        brand: 'Visa',
      },
    ];
    expect(autofillProjection(entries)).toEqual([
      {
        type: 'login',
        id: 'l',
        hostnames: ['mail.example', 'mail.example'],
        name: 'Mail',
        username: 'ann',
        password: 'pw',
        totp: 'JBSW',
        customFields: [{ key: 'answer', value: '42' }],
        autofillEnabled: true,
        subdomainMatch: 'exact',
      },
      {
        type: 'card',
        id: 'c',
        name: 'Visa',
        brand: 'Visa',
        cardholderName: 'Ann',
        number: '4111',
        expMonth: '1',
        expYear: '30',
        cvv: '1',
      },
    ]);
  });

  it('keeps passkeys when there are some and never fails on an entry of an odd shape', () => {
    const projected = autofillProjection([
      { id: 'p', type: 'login', name: 'P', urls: 'https://x', passkeys: [{ rpId: 'x' }], customFields: 'no' },
    ]);
    expect(projected).toEqual([{ type: 'login', id: 'p', hostnames: [], name: 'P', passkeys: [{ rpId: 'x' }] }]);
  });
});
