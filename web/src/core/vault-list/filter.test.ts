import { beforeAll, describe, expect, it } from 'vitest';
import { loadCatalog } from '../../i18n/catalogs';
import type { VaultEntry } from '../vault/entry-schema';
import { filterVaultRows, parseQuery } from './filter';
import { readVaultListParams, type VaultListParams } from './params';
import { toVaultListRow } from './rows';

beforeAll(() => loadCatalog('en'));

let serial = 0;
const login = (name: string, more: Partial<Extract<VaultEntry, { type: 'login' }>> = {}): VaultEntry => ({
  id: `id-${++serial}-${name}`,
  type: 'login',
  name,
  urls: [],
  username: '',
  password: '',
  ...more,
});

const params = (over: Partial<VaultListParams> = {}): VaultListParams => ({ ...readVaultListParams({}), ...over });
const names = (entries: VaultEntry[], over: Partial<VaultListParams> = {}, matched: string[] = []) =>
  filterVaultRows(
    entries.map((e) => toVaultListRow(e, false)),
    params(over),
    new Set(matched),
  ).map((r) => r.name);

describe('query parsing', () => {
  it.each([
    ['#work mail', { tags: ['work'], words: ['mail'] }],
    ['  ##Fin   BANK ', { tags: ['fin'], words: ['bank'] }],
    ['# mail', { tags: [], words: ['mail'] }],
    ['', { tags: [], words: [] }],
  ])('%j', (query, expected) => expect(parseQuery(query)).toEqual(expected));
});

describe('filtering', () => {
  const entries = [
    login('Work mail', { username: 'ann@work.example', tags: ['Work'] }),
    login('Home mail', { tags: ['home'] }),
    login('Workshop wiki', { tags: ['workshop'] }),
    login('Bank', { tags: ['Finance'], password: 'mailbox-secret', notes: 'mail me' }),
    {
      id: 'c1',
      type: 'card',
      name: 'Visa',
      cardholderName: 'Ann',
      number: '4111 1111 1111 1234',
      expMonth: '01',
      expYear: '30',
      cvv: '999',
    },
    login('Router', { customFields: [{ key: 'PIN', value: 'hidden-mail-pin', hidden: true }] }),
    login('Old mail', { archivedAt: 1, tags: ['work'] }),
  ] satisfies VaultEntry[];

  it.each([
    // A tag token matches a tag by prefix, a text token is a substring of the search text.
    ['#work mail', ['Work mail']],
    ['#work', ['Work mail', 'Workshop wiki']],
    ['#fin', ['Bank']],
    ['# mail', ['Home mail', 'Router', 'Work mail']],
    // A login's password and notes, and a card number beyond its last four digits, are not searchable.
    ['mailbox', []],
    ['me', ['Home mail']],
    ['1111', []],
    ['1234', ['Visa']],
    ['visa', ['Visa']],
    // A hidden custom field's value is.
    ['hidden-mail', ['Router']],
    ['ANN', ['Visa', 'Work mail']],
  ])('%j shows %j', (q, expected) => {
    expect(names(entries, { q })).toEqual(expected);
  });

  // Keys typed one after another: a query that extends the last one filters the last list again. Each step must show
  // what the same query shows on its own (the rows are built afresh for that), in the same order.
  it.each([
    ['typed forward', ['m', 'ma', 'mai', 'mail', 'mail ', 'mail #', 'mail #w', 'mail #wo']],
    ['a tag grown', ['#', '#w', '#wo', '#work', '#works', '#work']],
    ['keys removed and typed again', ['ma', 'mai', 'mail', 'mai', 'ma', 'wo', 'wor', 'wo', '', 'r', 'ro', 'r', '']],
    ['case changed', ['w', 'Wo', 'WOR', 'work M']],
  ])('%s', (_, queries) => {
    const rows = entries.map((e) => toVaultListRow(e, false));
    const matched = new Set([rows[2]!.id]);
    for (const q of queries) {
      const typed = filterVaultRows(rows, params({ q }), matched).map((r) => r.name);
      const fresh = filterVaultRows(
        entries.map((e) => toVaultListRow(e, false)),
        params({ q }),
        matched,
      ).map((r) => r.name);
      expect({ q, shown: typed }).toEqual({ q, shown: fresh });
    }
  });

  it('filters the whole list again when the type, archive view or matched rows change', () => {
    const rows = entries.map((e) => toVaultListRow(e, false));
    const none = new Set<string>();
    const shown = (over: Partial<VaultListParams>, matched = none) =>
      filterVaultRows(rows, params(over), matched).map((r) => r.name);
    expect(shown({ q: 'a', type: 'card' })).toEqual(['Visa']);
    expect(shown({ q: 'an', type: 'all' })).toEqual(['Bank', 'Visa', 'Work mail']);
    expect(shown({ q: 'ma', archived: true })).toEqual(['Old mail']);
    expect(shown({ q: 'mai' })).toEqual(['Home mail', 'Router', 'Work mail']);
    expect(shown({ q: 'mail' }, new Set([rows[5]!.id]))).toEqual(['Router', 'Home mail', 'Work mail']);
  });

  it('shows either active or archived entries, and one type', () => {
    expect(names(entries, { archived: true })).toEqual(['Old mail']);
    expect(names(entries, { type: 'card' })).toEqual(['Visa']);
    expect(names(entries, { type: 'note' })).toEqual([]);
  });

  it('reads unknown parameter values as the defaults', () => {
    expect(readVaultListParams({ type: 'identity', sort: 'by-colour', archived: 'yes', q: 7 })).toEqual({
      q: '',
      type: 'all',
      sort: 'name-asc',
      archived: false,
    });
  });
});

describe('sorting', () => {
  it('keeps the stored order of names that compare equal, and ignores case and accents', () => {
    const entries = [login('apple', { id: 'a1' }), login('Éclair'), login('Apple', { id: 'a2' }), login('banana')];
    const rows = filterVaultRows(
      entries.map((e) => toVaultListRow(e, false)),
      params(),
      new Set(),
    );
    expect(rows.map((r) => r.id).slice(0, 2)).toEqual(['a1', 'a2']);
    expect(rows.map((r) => r.name)).toEqual(['apple', 'Apple', 'banana', 'Éclair']);
    expect(names(entries, { sort: 'name-desc' })).toEqual(['Éclair', 'banana', 'apple', 'Apple']);
  });

  it.each([
    ['recent-used', ['Used late', 'Used early', 'Alpha never', 'Zulu never']],
    ['recent-added', ['Used early', 'Alpha never', 'Used late', 'Zulu never']],
    ['recent-updated', ['Zulu never', 'Alpha never', 'Used early', 'Used late']],
  ] as const)('%s puts missing times last, in name order', (sort, expected) => {
    const entries = [
      login('Zulu never', { createdAt: 10, updatedAt: 50 }),
      login('Used early', { lastUsedAt: 100, createdAt: 30, updatedAt: 20 }),
      login('Alpha never', { createdAt: 20, updatedAt: 40 }),
      login('Used late', { lastUsedAt: 200, createdAt: 10 }),
    ];
    expect(names(entries, { sort })).toEqual(expected);
  });

  it('puts the rows matching the current tab first, each group in sort order', () => {
    const entries = [login('Cherry', { id: 'c' }), login('apple', { id: 'a' }), login('Banana', { id: 'b' })];
    expect(names(entries, {}, ['c', 'b'])).toEqual(['Banana', 'Cherry', 'apple']);
    expect(names(entries, {}, ['gone'])).toEqual(['apple', 'Banana', 'Cherry']);
  });

  it('gives the same order whether a sort order was used before or not', () => {
    const rows = [login('b', { lastUsedAt: 1 }), login('a'), login('c', { lastUsedAt: 2 })].map((e) =>
      toVaultListRow(e, false),
    );
    const first = filterVaultRows(rows, params({ sort: 'recent-used', q: 'a' }), new Set());
    filterVaultRows(rows, params({ sort: 'recent-used' }), new Set());
    expect(filterVaultRows(rows, params({ sort: 'recent-used', q: 'a' }), new Set())).toEqual(first);
    expect(filterVaultRows(rows, params({ sort: 'recent-used' }), new Set()).map((r) => r.name)).toEqual([
      'c',
      'b',
      'a',
    ]);
  });
});
