// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { checkCatalogSet, LOCALES, messageId, readCatalogSet, type CatalogMessages, type CatalogSet } from './catalogs';

it('passes the catalogs as committed', async () => {
  expect(checkCatalogSet(await readCatalogSet())).toEqual([]);
}, 60_000);

it.each([
  ['General', 'Weq9zb'],
  ['Version {0} is available', '-aYrdc'],
  ['Update failed: {error}', '5h-Ig-'],
  ['Mode', 'zz_Wd_'],
  ['{count, plural, one {Delete # entry?} other {Delete # entries?}}', '5uShkx'],
  ['{0, plural, one {Delete # entry?} other {Delete # entries?}}', 'uNx-fe'],
])('gives %j the id %s', (message, id) => {
  expect(messageId(message)).toBe(id);
});

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

describe('faults', () => {
  const greeting = 'Hello {name}';
  const plural = '{count, plural, one {# entry} other {# entries}}';

  // A complete set of two messages, translated as given for de; every other locale just copies the English.
  function set(de: Record<string, string | undefined>, source: string[] = [greeting, plural]): CatalogSet {
    const catalogs: Record<string, CatalogMessages> = {};
    for (const locale of LOCALES) {
      const entries: CatalogMessages = {};
      for (const message of source) {
        const translation = locale === 'de' && message in de ? de[message] : message;
        if (translation !== undefined) entries[messageId(message)] = { message, translation };
      }
      catalogs[locale] = entries;
    }
    return { source: Object.fromEntries(source.map((m) => [messageId(m), m])), catalogs };
  }

  it('finds none in a complete set', () => {
    expect(checkCatalogSet(set({ [greeting]: 'Hallo {name}' }))).toEqual([]);
  });

  it.each([
    ['a missing message', { [greeting]: undefined }, 'missing "Hello {name}"'],
    ['an empty translation', { [greeting]: '' }, 'no translation of "Hello {name}"'],
    ['a lost placeholder', { [greeting]: 'Hallo' }, 'lost {name}'],
    ['an added placeholder', { [greeting]: 'Hallo {name} {extra}' }, 'adds {extra}'],
    [
      'a renamed plural count',
      { [plural]: '{n, plural, one {# Eintrag} other {# Einträge}}' },
      ['lost {count}', 'adds {n}'],
    ],
    [
      'a plural with the category "few"',
      { [plural]: '{count, plural, one {# Eintrag} few {# Einträge} other {# Einträge}}' },
      'categories few, one, other, not one and other',
    ],
    [
      'a plural without "one"',
      { [plural]: '{count, plural, other {# Einträge}}' },
      'categories other, not one and other',
    ],
    ['a translation that does not parse', { [greeting]: 'Hallo {name' }, 'the translation does not parse'],
  ])('reports %s', (_fault, de, expected) => {
    const problems = checkCatalogSet(set(de));
    const texts = typeof expected === 'string' ? [expected] : expected;
    expect(problems).toEqual(texts.map((text) => expect.stringMatching(new RegExp(`^de .*${escape(text)}`))));
  });

  it('reports a message that no page uses any more', () => {
    const stale = set({}, [greeting]);
    stale.catalogs.fr![messageId('Gone')] = { message: 'Gone', translation: 'Parti' };
    expect(checkCatalogSet(stale)).toEqual([expect.stringMatching(/^fr \S+: is in the catalog but no page uses it/)]);
  });

  it('reports a source plural outside one and other', () => {
    const problems = checkCatalogSet(set({}, ['{count, plural, =0 {none} one {#} other {#}}']));
    expect(problems).toContainEqual(expect.stringMatching(/^en .*categories =0, one, other, not one and other/));
  });

  it('reports an id not made by the id rule', () => {
    const wrong = set({}, [greeting]);
    wrong.source = { 'abc+/x': greeting };
    expect(checkCatalogSet(wrong)[0]).toMatch(/^source abc\+\/x: expected the id/);
  });
});
