// Dates in the active catalog's locale.
import { i18n } from '@lingui/core';

type When = number | Date;

const locale = () => i18n.locale || 'en';
const toDate = (when: When) => (typeof when === 'number' ? new Date(when) : when);

export function formatDate(when: When): string {
  return new Intl.DateTimeFormat(locale(), { dateStyle: 'medium' }).format(toDate(when));
}

export function formatDateTime(when: When): string {
  return new Intl.DateTimeFormat(locale(), { dateStyle: 'medium', timeStyle: 'short' }).format(toDate(when));
}

export function formatDateTimeSeconds(when: When): string {
  return new Intl.DateTimeFormat(locale(), { dateStyle: 'medium', timeStyle: 'medium' }).format(toDate(when));
}

/** A duration until something happens, in whole minutes, hours or days ahead ("in 2 hours"). */
export function formatRelative(durationMs: number): string {
  const format = new Intl.RelativeTimeFormat(locale(), { numeric: 'always' });
  const minutes = Math.round(durationMs / 60_000);
  if (minutes < 60) return format.format(Math.max(1, minutes), 'minute');
  const hours = Math.round(minutes / 60);
  if (hours < 24) return format.format(hours, 'hour');
  return format.format(Math.round(hours / 24), 'day');
}
