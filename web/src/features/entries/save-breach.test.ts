import { describe, expect, it, vi } from 'vitest';
import type { LoginEntry, PlainEntry } from '../../core/vault';
import { editedEntryWithBreach, newEntryWithBreach } from './save-breach';

const old = { leaked: true, checkedAt: 1 };
const fresh = { leaked: false, checkedAt: 2 };
const stored: LoginEntry = { type: 'login', name: 'Mail', urls: [], username: 'a', password: 'pw', breach: old };
const form = (password: string): PlainEntry => ({ type: 'login', name: 'Mail', urls: [], username: 'b', password });

describe('the breach record saved with an edited login', () => {
  it.each([
    ['password untouched, preference on: kept, no check', 'pw', true, fresh, old, false],
    ['password untouched, preference off: kept', 'pw', false, fresh, old, false],
    ['password changed, preference off: kept', 'new', false, fresh, old, false],
    ['password changed, preference on: replaced by the check', 'new', true, fresh, fresh, true],
    ['password changed, preference on, check failed: none', 'new', true, undefined, undefined, true],
  ])('%s', async (_case, password, enabled, answer, expected, checked) => {
    const check = vi.fn(async () => answer);
    const entry = await editedEntryWithBreach(stored, form(password), enabled, check);
    expect((entry as LoginEntry).breach).toEqual(expected);
    expect('breach' in entry).toBe(expected !== undefined);
    expect(check).toHaveBeenCalledTimes(checked ? 1 : 0);
    if (checked) expect(check).toHaveBeenCalledWith('new');
  });

  it('leaves other types alone', async () => {
    const note: PlainEntry = { type: 'note', name: 'n' };
    const check = vi.fn();
    expect(await editedEntryWithBreach(note, note, true, check)).toBe(note);
    expect(check).not.toHaveBeenCalled();
  });
});

describe('the breach record saved with a new login', () => {
  it.each([
    ['preference on', true, fresh, fresh, 1],
    ['preference on, check failed', true, undefined, undefined, 1],
    ['preference off', false, fresh, undefined, 0],
  ])('%s', async (_case, enabled, answer, expected, calls) => {
    const check = vi.fn(async () => answer);
    const entry = await newEntryWithBreach(form('pw'), enabled, check);
    expect((entry as LoginEntry).breach).toEqual(expected);
    expect(check).toHaveBeenCalledTimes(calls);
  });
});
