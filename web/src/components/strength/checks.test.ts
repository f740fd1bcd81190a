import { beforeAll, expect, it } from 'vitest';
import { loadCatalog } from '../../i18n/catalogs';
import { passwordLengthIssue, weakPasswordWarning } from './checks';
import type { Score } from './estimator';

const SHORT = 'Use at least 8 characters.';
const WEAK = 'This password is weak. Anyone who gets your vault file could crack it offline.';

beforeAll(() => loadCatalog('en'));

it.each<[string, Score | undefined, string | undefined, string | undefined]>([
  ['', 0, undefined, undefined],
  ['abc1234', 0, SHORT, undefined],
  ['abc1234', 4, SHORT, undefined],
  ['abcd1234', 2, undefined, WEAK],
  ['abcd1234', 3, undefined, undefined],
  ['abcd1234', undefined, undefined, undefined],
])('%j scored %s: length %j, warning %j', (password, score, length, warning) => {
  expect(passwordLengthIssue(password)).toBe(length);
  expect(weakPasswordWarning(password, score)).toBe(warning);
});

it('speaks the active language', async () => {
  await loadCatalog('de');
  expect(passwordLengthIssue('abc')).not.toBe(SHORT);
  expect(weakPasswordWarning('abcd1234', 1)).not.toBe(WEAK);
  await loadCatalog('en');
});
