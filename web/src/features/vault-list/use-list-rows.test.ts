import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import type { VaultEntry } from '../../core/vault/entry-schema';
import { loadCatalog } from '../../i18n/catalogs';
import { useListRows } from './use-list-rows';

beforeAll(() => loadCatalog('en'));
afterEach(() => vi.useRealTimers());

const note = (i: number, name = `Note ${i}`): VaultEntry => ({ id: `n${i}`, type: 'note', name, notes: '' });

it('builds again only the rows of entries that changed, and all of them when the language or breach view does', () => {
  const entries = [note(1), note(2), note(3)];
  const { result, rerender } = renderHook(
    (p: { entries: VaultEntry[]; breach: boolean; locale: string }) => useListRows(p.entries, p.breach, p.locale),
    { initialProps: { entries, breach: false, locale: 'en' } },
  );
  const first = result.current!;
  expect(first.map((r) => r.name)).toEqual(['Note 1', 'Note 2', 'Note 3']);

  const edited = [entries[0]!, note(2, 'Renamed'), entries[2]!];
  rerender({ entries: edited, breach: false, locale: 'en' });
  const second = result.current!;
  expect(second.map((r) => r.name)).toEqual(['Note 1', 'Renamed', 'Note 3']);
  expect(second.map((r, i) => r === first[i])).toEqual([true, false, true]);

  for (const change of [
    { breach: true, locale: 'en' },
    { breach: false, locale: 'de' },
  ]) {
    rerender({ entries: edited, ...change });
    expect(result.current!.map((r, i) => r === second[i])).toEqual([false, false, false]);
  }
});

it('builds a large vault in slices between tasks, then gives every row in order', () => {
  vi.useFakeTimers();
  const entries = Array.from({ length: 2_500 }, (_, i) => note(i));
  const { result } = renderHook(() => useListRows(entries, false, 'en'));
  expect(result.current).toBeUndefined();
  // One slice a task: three tasks for 2,500 entries.
  act(() => void vi.advanceTimersToNextTimer());
  act(() => void vi.advanceTimersToNextTimer());
  expect(result.current).toBeUndefined();
  act(() => void vi.advanceTimersToNextTimer());
  expect(result.current?.map((r) => r.id)).toEqual(entries.map((e) => e.id));
});
