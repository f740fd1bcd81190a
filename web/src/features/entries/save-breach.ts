// The `breach` record a login is saved with, from the create and edit screens.
import type { LoginEntry, PlainEntry } from '../../core/vault';
import type { BreachRecord } from './breach';

type Check = (password: string) => Promise<BreachRecord | undefined>;

function withBreach(entry: PlainEntry, breach: BreachRecord | undefined): PlainEntry {
  if (entry.type !== 'login') return entry;
  const { breach: _old, ...rest } = entry;
  return breach ? { ...rest, breach } : rest;
}

/** A new login is checked when the preference is on; a failed check saves it without a record. */
export async function newEntryWithBreach(entry: PlainEntry, enabled: boolean, check: Check): Promise<PlainEntry> {
  if (entry.type !== 'login' || !enabled) return entry;
  return withBreach(entry, await check(entry.password));
}

/**
 * An edited login keeps its stored record (also while the preference is off) unless its password changed with the
 * preference on: then a fresh check replaces it, and a failed check leaves none.
 */
export async function editedEntryWithBreach(
  stored: PlainEntry,
  entry: PlainEntry,
  enabled: boolean,
  check: Check,
): Promise<PlainEntry> {
  if (entry.type !== 'login' || stored.type !== 'login') return entry;
  const kept = (stored as LoginEntry).breach;
  if (entry.password !== stored.password && enabled) return withBreach(entry, await check(entry.password));
  return withBreach(entry, kept);
}
