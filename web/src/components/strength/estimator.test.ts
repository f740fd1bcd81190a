import { i18n } from '@lingui/core';
import { expect, it } from 'vitest';
import { RATED_LENGTH, scorePassword } from './estimator';

// The real estimator with its word lists: slow to load once, then fast.
it('rates common passwords weak and long random ones strong', { timeout: 60_000 }, async () => {
  i18n.loadAndActivate({ locale: 'en', messages: {} });
  expect(await scorePassword('password123')).toBeLessThan(2);
  expect(await scorePassword('qwerty')).toBe(0);
  expect(await scorePassword('vN7#qLz!8pWm@2Rk')).toBe(4);
});

it('rates only the first 100 characters', { timeout: 60_000 }, async () => {
  const weakStart = 'a'.repeat(RATED_LENGTH);
  expect(await scorePassword(weakStart + 'vN7#qLz!8pWm@2Rk'.repeat(3))).toBe(await scorePassword(weakStart));
});
