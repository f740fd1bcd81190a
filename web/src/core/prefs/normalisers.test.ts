import { describe, expect, it } from 'vitest';
import { isAliasConfig } from './alias-config';
import { normalizeReviewNudge } from './review-nudge';

describe('normalizeReviewNudge', () => {
  const now = 1_000_000;
  it.each([
    ['not an object', null, { installedAt: now, sessions: 0, asks: 0, rated: false }],
    ['a future install time', { installedAt: now + 5 }, { installedAt: now, sessions: 0, asks: 0, rated: false }],
    ['a zero install time', { installedAt: 0 }, { installedAt: now, sessions: 0, asks: 0, rated: false }],
    [
      'fractional and negative counts, a kept ask time',
      { installedAt: 10, sessions: 3.9, asks: -2, lastAskedAt: 7, rated: true },
      { installedAt: 10, sessions: 3, asks: 0, lastAskedAt: 7, rated: true },
    ],
    [
      'rated that is not exactly true',
      { installedAt: 10, rated: 1 },
      { installedAt: 10, sessions: 0, asks: 0, rated: false },
    ],
  ])('%s', (_case, stored, record) => {
    expect(normalizeReviewNudge(stored, now)).toEqual(record);
  });
});

describe('isAliasConfig', () => {
  it.each([
    [{ provider: 'addy', options: {}, apiKey: 'k' }, true],
    [{ provider: 'addy', baseUrl: 'https://a.example', options: { domain: 'x' }, apiKey: 'k' }, true],
    [{ provider: 'catchall', options: { domain: 'me.example' } }, true],
    [{ provider: 'catchall', options: {}, apiKey: '' }, true],
    [{ provider: 'addy', options: {}, apiKey: '' }, false],
    [{ provider: 'addy', options: {} }, false],
    [{ provider: 'relay', options: [], apiKey: 'k' }, false],
    [{ provider: 'relay', baseUrl: 3, options: {}, apiKey: 'k' }, false],
    [{ provider: 'mailbox', options: {}, apiKey: 'k' }, false],
    [null, false],
  ])('%j → %s', (value, valid) => {
    expect(isAliasConfig(value)).toBe(valid);
  });
});
