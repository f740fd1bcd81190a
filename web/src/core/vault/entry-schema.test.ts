import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  collectTags,
  entryFitsSchema,
  normalizeTags,
  plainlyFits,
  repairDecryptedEntry,
  sameTagList,
  tagKey,
  validateEntry,
} from './entry-schema';

const login = { type: 'login', name: 'Mail', urls: ['https://mail.example'], username: 'ann', password: 'pw' };
const card = {
  type: 'card',
  name: 'Visa',
  cardholderName: 'Ann',
  number: '4111',
  expMonth: '1',
  expYear: '30',
  cvv: '123',
};
const note = { type: 'note', name: 'Memo' };
const sshKey = { type: 'ssh-key', name: 'Box', publicKey: 'ssh-ed25519 AAA', privateKey: '-----BEGIN' };

const passkey = {
  credentialId: 'Y3JlZA==',
  rpId: 'example.com',
  userHandle: 'dQ==',
  alg: -7,
  publicKeyCose: 'pQ==',
  privateKey: 'cHJpdg==',
  signCount: 0,
  createdAt: 1,
};

describe('validateEntry', () => {
  it.each([
    ['a login', login],
    ['a card', card],
    ['a note', note],
    ['an SSH key', sshKey],
    [
      'a login with every optional field',
      {
        ...login,
        notes: 'n',
        customFields: [{ key: 'pin', value: '1', hidden: true }],
        createdAt: 1,
        updatedAt: 2,
        lastUsedAt: 3,
        archivedAt: 4,
        tags: ['a'],
        totp: 'JBSWY3DP',
        breach: { leaked: false, checkedAt: 5 },
        autofillEnabled: true,
        autoSubmit: false,
        subdomainMatch: 'etld1',
        passkeys: [passkey],
        passwordChangelog: [{ value: 'old', changedAt: 1 }],
      },
    ],
    ['a login with an empty password', { ...login, password: '' }],
  ])('accepts %s and returns it unchanged', (_case, entry) => {
    expect(validateEntry(entry)).toBe(entry);
    expect(entryFitsSchema(entry)).toBe(true);
  });

  it('keeps keys it does not know', () => {
    const entry = { ...note, color: 'blue', nested: { x: 1 } };
    expect(validateEntry(entry)).toEqual(entry);
  });

  it.each<[string, unknown, string]>([
    ['a login without name and password', { type: 'login', urls: [], username: 'u' }, 'name, password'],
    ['an entry of type wifi', { ...note, type: 'wifi' }, 'type'],
    ['an entry without type', { name: 'x' }, 'type'],
    ['a value that is not an object', 'login', '<root>'],
    ['null', null, '<root>'],
    ['a first custom field without value', { ...login, customFields: [{ key: 'k' }] }, 'customFields.0.value'],
    ['a second url that is not text', { ...login, urls: ['a', 5] }, 'urls.1'],
    ['an infinite createdAt', { ...note, createdAt: Infinity }, 'createdAt'],
    ['an unknown subdomain rule', { ...login, subdomainMatch: 'any' }, 'subdomainMatch'],
    ['a card missing cvv and expYear', { ...card, cvv: undefined, expYear: undefined }, 'expYear, cvv'],
    [
      'a passkey without signCount',
      { ...login, passkeys: [{ ...passkey, signCount: undefined }] },
      'passkeys.0.signCount',
    ],
    ['an SSH key without a private key', { ...sshKey, privateKey: 1 }, 'privateKey'],
    ['a breach record without its time', { ...login, breach: { leaked: true } }, 'breach.checkedAt'],
  ])('refuses %s naming its paths', (_case, entry, paths) => {
    expect(() => validateEntry(entry)).toThrow(new Error(`entry failed validation (${paths})`));
    expect(entryFitsSchema(entry)).toBe(false);
  });

  it.each([
    ['a lone high surrogate in the name', { ...note, name: 'a\uD800b' }, { ...note, name: 'a\uFFFDb' }],
    ['a lone low surrogate at the end of a note', { ...note, notes: 'x\uDC00' }, { ...note, notes: 'x\uFFFD' }],
    [
      'a reversed pair inside a custom field',
      { ...login, customFields: [{ key: 'k', value: '\uDC00\uD800' }] },
      { ...login, customFields: [{ key: 'k', value: '\uFFFD\uFFFD' }] },
    ],
    ['an unknown key with a lone surrogate', { ...note, ['x\uD801']: 'y' }, { ...note, ['x\uFFFD']: 'y' }],
  ])('replaces %s by U+FFFD, so native JSON accepts the entry', (_case, entry, expected) => {
    const valid = validateEntry(entry);
    expect(valid).toEqual(expected);
    expect(JSON.stringify(valid)).not.toMatch(/\\ud[89a-f]/i);
  });

  it('leaves a well-formed pair (an emoji) alone', () => {
    const entry = { ...note, name: 'key \u{1F511}' };
    expect(validateEntry(entry)).toBe(entry);
  });
});

describe('plainlyFits', () => {
  const full = (base: object) => ({
    ...base,
    notes: 'n',
    customFields: [{ key: 'pin', value: '1', hidden: true }],
    createdAt: 1,
    updatedAt: 2,
    lastUsedAt: 3,
    archivedAt: 4,
    tags: ['a'],
  });
  const samples: Record<string, unknown>[] = [
    {
      ...full(login),
      totp: 'JBSWY3DP',
      breach: { leaked: false, checkedAt: 5 },
      autofillEnabled: true,
      autoSubmit: false,
      subdomainMatch: 'etld1',
      passkeys: [{ ...passkey, rpName: 'r', userName: 'u', userDisplayName: 'U', lastUsedAt: 2 }],
      passwordChangelog: [{ value: 'old', changedAt: 1 }],
    },
    { ...full(card), brand: 'visa' },
    full(note),
    { ...full(sshKey), passphrase: 'p', keyType: 'ed25519' },
    { ...note, color: 'blue' },
  ];
  const odd: unknown[] = [undefined, null, 5, Infinity, NaN, 'x', true, [], {}, ['x', 5], [{}], 'wifi', 'exact'];

  // Every value at every path of the samples replaced by each odd value.
  function* variants(value: unknown): Generator<unknown> {
    if (Array.isArray(value) || (typeof value === 'object' && value !== null)) {
      for (const key of Object.keys(value)) {
        const item = (value as Record<string, unknown>)[key];
        for (const other of odd)
          yield Array.isArray(value) ? value.with(Number(key), other) : { ...value, [key]: other };
        for (const inner of variants(item))
          yield Array.isArray(value) ? value.with(Number(key), inner) : { ...value, [key]: inner };
      }
    }
  }

  it('takes every well-formed sample without the schema', () => {
    for (const sample of samples) expect(plainlyFits(sample)).toBe(true);
  });

  it('never takes an entry that the schema refuses', () => {
    let refused = 0;
    for (const sample of samples) {
      for (const entry of variants(sample)) {
        let schemaTakes = true;
        try {
          validateEntry(entry);
        } catch {
          schemaTakes = false;
          refused++;
        }
        if (plainlyFits(entry)) expect(schemaTakes, JSON.stringify(entry)).toBe(true);
      }
    }
    expect(refused).toBeGreaterThan(100);
  });
});

describe('repairDecryptedEntry', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    [
      'an old entry without type and urls becomes a login holding its one address',
      { name: 'Old', username: 'u', password: 'p', url: 'https://old.example' },
      { type: 'login', name: 'Old', username: 'u', password: 'p', urls: ['https://old.example'] },
    ],
    [
      'an empty url gives an empty list',
      { type: 'login', name: 'Old', username: 'u', password: 'p', url: '' },
      { type: 'login', name: 'Old', username: 'u', password: 'p', urls: [] },
    ],
    ['a fitting entry stays as it is', { ...login }, { ...login }],
    ['a card is not given urls', { ...card, url: 'x' }, { ...card, url: 'x' }],
  ])('%s', (_case, entry, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const repaired = repairDecryptedEntry(entry);
    expect(repaired).toEqual(expected);
    expect(Object.keys(repaired)).toEqual(Object.keys(expected));
  });

  it('keeps and logs an entry that still does not fit, naming only its type and keys', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const odd = { type: 'card', name: 'C', secret: 'hunter2', number: 5 };
    expect(repairDecryptedEntry(odd)).toBe(odd);
    expect(warn).toHaveBeenCalledExactlyOnceWith(
      '[vault] decrypted entry has an unexpected shape (type=card, keys=name,number,secret,type)',
    );
  });

  it('logs <missing> for a type that is not text', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    repairDecryptedEntry({ type: 7, name: 'x' });
    expect(warn.mock.calls[0]![0]).toContain('(type=<missing>, keys=name,type)');
  });
});

describe('tags', () => {
  it.each<[string, unknown, string[] | undefined]>([
    ['hashes, case duplicates, blanks and a number', ['  #Work ', 'work', 'two words', '#', 7], ['Work', 'two-words']],
    ['many hashes, inner white space runs and dashes at the ends', ['##a \t b', '--c--', ' - '], ['a-b', 'c']],
    [
      'a list of 40 distinct tags',
      Array.from({ length: 40 }, (_, i) => `t${i}`),
      Array.from({ length: 32 }, (_, i) => `t${i}`),
    ],
    [
      '32 tags after skipped duplicates',
      [...Array.from({ length: 33 }, (_, i) => `t${i}`), 'T0'].toSpliced(1, 0, 'T0'),
      Array.from({ length: 32 }, (_, i) => `t${i}`),
    ],
    ['an empty list', [], undefined],
    ['a text', 'work', undefined],
    ['only blanks', ['  ', '#'], undefined],
  ])('normalizeTags of %s', (_case, input, expected) => {
    expect(normalizeTags(input)).toEqual(expected);
  });

  it('keeps the first 64 code units of a long tag, never half a surrogate pair', () => {
    expect(normalizeTags(['x'.repeat(70)])).toEqual(['x'.repeat(64)]);
    const cut = normalizeTags(['x'.repeat(63) + '\u{1F511}'])![0]!;
    expect(cut).toBe('x'.repeat(63) + '\uFFFD');
  });

  it('compares tags by their trimmed, lower-cased key', () => {
    expect(tagKey('  WoRk ')).toBe('work');
  });

  it.each<[string, string[] | undefined, string[] | undefined, boolean]>([
    ['equal texts in order', ['a', 'b'], ['a', 'b'], true],
    ['another order', ['a', 'b'], ['b', 'a'], false],
    ['another case', ['a'], ['A'], false],
    ['one absent', ['a'], undefined, false],
    ['both absent', undefined, undefined, true],
  ])('sameTagList: %s', (_case, a, b, expected) => {
    expect(sameTagList(a, b)).toBe(expected);
  });

  it('collectTags keeps the first spelling per key and sorts at base strength, keeping met order among equals', () => {
    expect(collectTags([{ tags: ['b', 'A'] }, { tags: ['a', 'Ä'] }, {}, { tags: [' ', 3] }])).toEqual(['A', 'Ä', 'b']);
  });
});
