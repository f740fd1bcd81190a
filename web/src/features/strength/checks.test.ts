import { expect, it } from 'vitest';
import { LENGTH_ISSUE, passwordLengthIssue, WEAK_WARNING, weakPasswordWarning } from './checks';
import type { Score } from './estimator';

it.each<[string, Score | undefined, string | undefined, string | undefined]>([
  ['', 0, undefined, undefined],
  ['abc1234', 0, LENGTH_ISSUE, undefined],
  ['abc1234', 4, LENGTH_ISSUE, undefined],
  ['abcd1234', 2, undefined, WEAK_WARNING],
  ['abcd1234', 3, undefined, undefined],
  ['abcd1234', undefined, undefined, undefined],
])('%j scored %s: length %j, warning %j', (password, score, length, warning) => {
  expect(passwordLengthIssue(password)).toBe(length);
  expect(weakPasswordWarning(password, score)).toBe(warning);
});
