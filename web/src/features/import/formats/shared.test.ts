import { beforeAll, describe, expect, it } from 'vitest';
import { loadCatalog } from '../../../i18n/catalogs';
import type { PlainEntry } from '../../../core/vault/entry-schema';
import { parseCsv } from './csv';
import { hostnameOf } from './hostname';
import { importKdbxEntries, kdbxErrorMessage, openKdbxImport } from './kdbx';
import { decodeXmlEntities, keepassStringsToEntry } from './keepass';
import { base64UrlToBase64, decodeBase64UrlField, isValidRpId, pemPrivateKeyBody } from './passkey-checks';
import { buildImportResult, dedupeImports, dedupeImportSteps, importCustomFields } from './result';
import { createSlicer, runSliced } from '../../../core/scheduling/slices';

beforeAll(() => loadCatalog('en'));

const login = (name: string, more: Partial<Extract<PlainEntry, { type: 'login' }>> = {}): PlainEntry => ({
  type: 'login',
  name,
  urls: ['https://a.example'],
  username: 'ann',
  password: 'pw',
  ...more,
});

describe('import results', () => {
  it('drops entries of an unexpected shape with one warning', () => {
    const result = buildImportResult([login('A'), { type: 'login', name: 3 }, { type: 'car' }], 2, ['first']);
    expect(result).toEqual({
      imported: [login('A')],
      byType: { login: 1 },
      skipped: 4,
      warnings: ['first', '2 item(s) had an unexpected shape and were skipped.'],
    });
  });

  it('keeps custom fields with a key and a value, hidden only when true', () => {
    expect(
      importCustomFields([
        { key: 'a', value: '1', hidden: false },
        { key: '', value: '2', hidden: true },
        { key: 'c', value: '', hidden: true },
        { key: 'd', value: '4', hidden: true },
      ]),
    ).toEqual([
      { key: 'a', value: '1' },
      { key: 'd', value: '4', hidden: true },
    ]);
    expect(importCustomFields([{ key: 'x', value: '', hidden: false }])).toBeUndefined();
  });

  it.each([
    ['only tags, dates and id differ', login('A', { tags: ['x'], createdAt: 1, updatedAt: 2 }), 1],
    [
      'keys stand in another order',
      { password: 'pw', username: 'ann', urls: ['https://a.example'], name: 'A', type: 'login' } as PlainEntry,
      1,
    ],
    ['a breach record differs', login('A', { breach: { leaked: true, checkedAt: 5 } }), 1],
    ['the password differs', login('A', { password: 'other' }), 0],
    [
      'custom fields stand in another order',
      login('A', {
        customFields: [
          { key: 'b', value: '2' },
          { key: 'a', value: '1' },
        ],
      }),
      0,
    ],
  ])('counts an entry as a duplicate when %s', (_, incoming, duplicates) => {
    const existing = [
      {
        id: 'e1',
        ...login('A', {
          customFields: [
            { key: 'a', value: '1' },
            { key: 'b', value: '2' },
          ],
          tags: ['t'],
        }),
      },
    ];
    const base = [{ id: 'e0', ...login('A'), lastUsedAt: 9, archivedAt: 3 }];
    const result = dedupeImports([...base, ...existing], [incoming]);
    expect(result.duplicates).toBe(duplicates);
    expect(result.fresh).toHaveLength(1 - duplicates);
  });

  it('imports two identical entries of one file once', () => {
    expect(dedupeImports([], [login('A'), login('A'), login('B')])).toEqual({
      fresh: [login('A'), login('B')],
      duplicates: 1,
    });
  });

  it.each([
    { name: 'nothing on either side', existing: [], incoming: [] },
    { name: 'one new entry', existing: [], incoming: [login('A')] },
    {
      name: 'many, some held and some twice',
      existing: Array.from({ length: 40 }, (_, i) => ({ id: `e${i}`, ...login(`S${i}`) })),
      incoming: Array.from({ length: 60 }, (_, i) => login(`S${(i * 7) % 50}`)),
    },
  ])('finds in slices what it finds whole: $name', async ({ existing, incoming }) => {
    let yields = 0;
    const slicer = createSlicer({ budgetMs: 0, now: () => 0, yieldNow: async () => void yields++ });
    const sliced = await runSliced(dedupeImportSteps(existing, incoming), slicer);
    expect(sliced).toEqual(dedupeImports(existing, incoming));
    expect(yields).toBe(existing.length + incoming.length);
  });
});

describe('CSV reader', () => {
  it.each([
    ['a quoted comma and a quoted line break', 'a,"b,c","d\ne"\n', [['a', 'b,c', 'd\ne']]],
    ['two double quotes in a quoted cell', '"say ""hi""",x', [['say "hi"', 'x']]],
    ['CR, LF and CRLF line ends', 'a\rb\nc\r\nd', [['a'], ['b'], ['c'], ['d']]],
    [
      'a byte-order mark and blank lines',
      '\uFEFFa,b\n\n\nc,d\n',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    ['a trailing empty cell', 'a,\n', [['a', '']]],
    ['a quote in the middle of a cell', 'ab"c,d"e\n', [['abc,de']]],
  ])('reads %s', (_, text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });
});

describe('host names', () => {
  it.each([
    ['', ''],
    ['https://Mail.Example.com/login', 'mail.example.com'],
    ['mail.example.com/login', 'mail.example.com'],
    ['not a url at all', 'not a url at all'],
    ['mailto:ann@example.com', 'mailto:ann@example.com'],
  ])('of %j is %j', (text, host) => {
    expect(hostnameOf(text)).toBe(host);
  });
});

describe('passkey field checks', () => {
  it.each([
    ['dXNlcg', 1023, { value: 'dXNlcg==' }],
    ['-_8', 1023, { value: '+/8=' }],
    ['', 1023, { reason: 'empty' }],
    ['A', 1023, { reason: 'not valid unpadded base64url' }],
    ['dXN=', 1023, { reason: 'not valid unpadded base64url' }],
    ['AAAAAA', 3, { reason: 'longer than the 3-byte maximum' }],
    ['A'.repeat(1366), 1023, { reason: 'longer than the 1023-byte maximum' }],
  ])('decodes %j (max %i): %j', (text, max, out) => {
    const run = () => decodeBase64UrlField(text, max);
    if ('value' in out) expect(run()).toBe(out.value);
    else expect(run).toThrow(out.reason);
  });

  it('converts a key alphabet without decoding it', () => {
    expect(base64UrlToBase64('ab-_cd', 1024)).toBe('ab+/cd==');
  });

  const pem = (body: string, kind = 'PRIVATE KEY') => `-----BEGIN ${kind}-----\n${body}\n-----END ${kind}-----`;
  it.each([
    ['a PKCS#8 key', pem('QUJD\nREVG'), 'QUJDREVG'],
    ['an empty text', '', 'empty'],
    ['a text over 4,096 characters', pem('A'.repeat(4100)), 'longer than the 4096-character maximum'],
    ['a SEC1 key', pem('QUJD', 'EC PRIVATE KEY'), 'in SEC1 form rather than PKCS#8'],
    ['a text without the end marker', '-----BEGIN PRIVATE KEY-----\nQUJD', 'not a PKCS#8 PEM private key'],
    ['an empty body', pem(''), 'empty'],
    ['a body over 1,024 bytes', pem('A'.repeat(1367)), 'longer than the 1024-byte maximum'],
    ['a body that is not Base64', pem('QU*D'), 'not valid base64'],
  ])('reads the body of %s', (_, text, out) => {
    if (out === 'QUJDREVG') expect(pemPrivateKeyBody(text)).toBe(out);
    else expect(() => pemPrivateKeyBody(text)).toThrow(out);
  });

  it.each([
    ['example.com', true],
    ['a-b.example', true],
    ['localhost', true],
    ['', false],
    ['-a.example', false],
    ['a..example', false],
    [`${'a'.repeat(64)}.example`, false],
    ['exa_mple.com', false],
  ])('rp id %j valid: %s', (id, valid) => {
    expect(isValidRpId(id)).toBe(valid);
  });
});

describe('KeePass strings', () => {
  it('maps tags, groups and one-time codes in either order', () => {
    const s = (key: string, value: string) => ({ key, value, hidden: false });
    const uri = 'otpauth://totp/x?secret=JBSWY3DPEHPK3PXP';
    expect(keepassStringsToEntry([s('Title', 'Bank'), s('Tags', 'a, b;c'), s('Group', 'Work/Mail')])).toEqual({
      type: 'login',
      name: 'Bank',
      urls: [],
      username: '',
      password: '',
      tags: ['a', 'b', 'c', 'Work', 'Mail'],
    });
    expect(keepassStringsToEntry([s('otp', uri), s('TOTP Seed', 'SEED')])).toMatchObject({ totp: uri });
    expect(keepassStringsToEntry([s('TOTP Seed', 'SEED'), s('otp', uri), s('TOTP Settings', '30;6')])).toMatchObject({
      totp: uri,
    });
    expect(keepassStringsToEntry([s('TOTP Seed', 'SEED'), s('otp', '')])).toMatchObject({ totp: 'SEED' });
  });

  it.each([
    ['no entity here', 'no entity here'],
    ['a &amp;lt; b', 'a &lt; b'],
    ['&lt;&gt;&quot;&apos;', `<>"'`],
    ['&#65;&#x42;&#X43;', 'ABC'],
    ['&#x110000;&#xD800;&#12345678;', '&#x110000;&#xD800;&#12345678;'],
    ['&nbsp; & &unknown;', '&nbsp; & &unknown;'],
  ])('decodes entities of %j once', (text, out) => {
    expect(decodeXmlEntities(text)).toBe(out);
  });
});

describe('KDBX', () => {
  it.each([
    ['KDBX_WRONG_CREDENTIAL', 'Wrong master password or key file.'],
    [
      'KDBX_UNSUPPORTED_VERSION: 3.1',
      'Only KeePass KDBX4 databases are supported. Re-save it as KDBX4, or export to XML.',
    ],
    ['KDBX_UNSUPPORTED_CIPHER', 'This database uses an unsupported cipher (only AES-256 and ChaCha20 are supported).'],
    [
      'KDBX_UNSUPPORTED_KDF',
      'This database uses an unsupported key-derivation function. Re-save it with Argon2 in KeePass.',
    ],
    [
      'KDBX_KDF_TOO_EXPENSIVE:2097152KiB/40',
      "This database's key-derivation settings (2097152 KiB of memory over 40 rounds) are heavier than Corvane will attempt. Lower them in KeePassXC's database settings and save it again.",
    ],
    [
      'KDBX_KDF_TOO_EXPENSIVE',
      "This database's key-derivation settings are heavier than Corvane will attempt. Lower the Argon2 memory or rounds in KeePassXC and save it again.",
    ],
    ['KDBX_UNSUPPORTED_STREAM', 'This database uses an unsupported inner cipher.'],
    ['KDBX_NOT_KEEPASS', "This doesn't look like a KeePass .kdbx file."],
    ['KDBX_CORRUPT:gzip', 'This .kdbx file appears to be damaged.'],
    ['invalid base64', "Couldn't open this database."],
  ])('says %s as a message', (code, message) => {
    expect(kdbxErrorMessage(code)).toBe(message);
    expect(kdbxErrorMessage(new Error(`crypto_open_kdbx: ${code}`))).toBe(message);
  });

  it('imports the opened entries with protected strings hidden', async () => {
    const crypto = {
      passkeyImportPkcs8: async () => ({ privateKey: 'k', publicKeyCose: 'c', alg: -7 }),
      openKdbx: async () => [
        {
          strings: [
            { key: 'Title', value: 'Mail', protected: false },
            { key: 'Password', value: '   ', protected: true },
            { key: 'PIN', value: '1234', protected: true },
          ],
        },
        { strings: [] },
      ],
    };
    const result = await openKdbxImport(crypto, 'AAAA', 'pw', undefined);
    expect(result.imported).toEqual([
      {
        type: 'login',
        name: 'Mail',
        urls: [],
        username: '',
        password: '   ',
        customFields: [{ key: 'PIN', value: '1234', hidden: true }],
      },
      { type: 'login', name: '', urls: [], username: '', password: '' },
    ]);
    const failing = { ...crypto, openKdbx: async () => Promise.reject('KDBX_WRONG_CREDENTIAL') };
    await expect(openKdbxImport(failing, 'AAAA', 'bad', 'S0VZ')).rejects.toThrow('Wrong master password or key file.');
    expect((await importKdbxEntries([], crypto)).imported).toEqual([]);
  });
});
