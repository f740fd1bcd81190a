import { i18n } from '@lingui/core';
import { afterEach, expect, it } from 'vitest';
import { formatDate, formatDateTime, formatRelative } from './dates';

afterEach(() => i18n.activate('en'));

it.each([
  [20_000, 'in 1 minute'],
  [0, 'in 1 minute'],
  [29 * 60_000, 'in 29 minutes'],
  [59.4 * 60_000, 'in 59 minutes'],
  [90 * 60_000, 'in 2 hours'],
  [23.4 * 3_600_000, 'in 23 hours'],
  [23.6 * 3_600_000, 'in 1 day'],
  [3 * 86_400_000, 'in 3 days'],
])('formats %i ms ahead as %j', (ms, text) => {
  i18n.loadAndActivate({ locale: 'en', messages: {} });
  expect(formatRelative(ms)).toBe(text);
});

it('formats in the active catalog locale', () => {
  const when = Date.UTC(2026, 2, 5, 12, 0);
  i18n.loadAndActivate({ locale: 'de', messages: {} });
  expect(formatRelative(2 * 3_600_000)).toBe('in 2 Stunden');
  expect(formatDate(when)).toBe('05.03.2026');
  i18n.loadAndActivate({ locale: 'en', messages: {} });
  expect(formatDate(new Date(when))).toBe('Mar 5, 2026');
  expect(formatDateTime(when)).toMatch(/^Mar 5, 2026, \d{1,2}:\d{2}/);
});
