import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { renderUnlockedApp, useAppScreenEachTest } from '../../app/testing/app-screen';
import type { PlainEntry } from '../../core/vault';
import type { NativeFake } from '../../session/testing/native-fake';

// Every render of a list row asks for its entry type's mode once: the count of renders of rows.
const rowRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock('../../components/entries/entry-modes', async (importOriginal) => {
  const original = await importOriginal<typeof import('../../components/entries/entry-modes')>();
  return {
    ...original,
    entryMode: (type: string) => {
      rowRenders.count++;
      return original.entryMode(type);
    },
  };
});

// Each test unlocks a vault: slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

let fake: NativeFake;

useAppScreenEachTest();
afterEach(() => vi.restoreAllMocks());

const note = (name: string): PlainEntry => ({ type: 'note', name, notes: name });

async function openList(entries: PlainEntry[]) {
  fake = await renderUnlockedApp(entries);
  await screen.findByRole('heading', { name: `Items (${entries.length})` }, { timeout: 10_000 });
}

it('keeps a bulk dialog open with the failure, locked while it runs, and completes on retry', async () => {
  await openList([note('Plans'), note('Recipes')]);
  fireEvent.click(screen.getByRole('button', { name: 'Select items' }));
  fireEvent.click(screen.getByRole('button', { name: 'Select all' }));
  fireEvent.click(screen.getByRole('button', { name: 'Actions' }));
  fireEvent.click(screen.getByRole('menuitem', { name: 'Archive' }));
  expect(screen.getByRole('heading', { name: 'Archive 2 entries?' })).toBeTruthy();

  // The write waits until released, then fails until healed.
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  let failing = true;
  fake.wrap('storage_write_vault_entries', async (args, next) => {
    await held;
    if (failing) throw new Error('write vault: No space left on device');
    return next(args);
  });
  const dialog = screen.getByRole('dialog');
  fireEvent.click(within(dialog).getByRole('button', { name: 'Archive' }));
  const busy = await within(dialog).findByRole('button', { name: 'Archiving…' });
  expect((busy as HTMLButtonElement).disabled).toBe(true);
  expect((within(dialog).getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
  fireEvent.keyDown(document, { key: 'Escape' });
  expect(screen.getByRole('dialog')).toBeTruthy();
  release();
  expect(await within(dialog).findByRole('alert')).toHaveProperty(
    'textContent',
    expect.stringContaining('No space left'),
  );
  expect(screen.getByText('2 selected')).toBeTruthy();

  failing = false;
  fireEvent.click(within(dialog).getByRole('button', { name: 'Archive' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  expect(screen.getByText('0 selected')).toBeTruthy();
  // Only archived entries are left: the active view says nothing matches.
  fireEvent.click(screen.getByRole('button', { name: 'Done selecting' }));
  expect(screen.getByText('No items found matching your search.')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Show archived items' }).textContent).toBe('2');
});

it('renders again only the rows a search key brings into the list', async () => {
  // A scroller with room for the rows: the virtual list lays out none in a page without layout.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(600);
  await openList([note('Plans'), note('Recipes'), note('Passports')]);
  const search = screen.getByRole('combobox', { name: 'Search vault' });
  const shown = () => screen.queryAllByRole('button', { name: /^Open / }).map((b) => b.getAttribute('aria-label'));
  expect(shown()).toEqual(['Open Passports', 'Open Plans', 'Open Recipes']);
  // Each step: the query typed, the rows shown after it (each step changes them, so the list has followed the key),
  // and whether any row rendered (only a row brought back into the list, or one that takes the list's Tab stop).
  const steps: Array<[string, string[], boolean]> = [
    ['a', ['Open Passports', 'Open Plans'], false],
    ['pa', ['Open Passports'], false],
    ['', ['Open Passports', 'Open Plans', 'Open Recipes'], true],
    ['re', ['Open Recipes'], true],
  ];
  for (const [query, rows, rendered] of steps) {
    rowRenders.count = 0;
    fireEvent.change(search, { target: { value: query } });
    await waitFor(() => expect(shown()).toEqual(rows));
    expect({ query, rendered: rowRenders.count > 0 }).toEqual({ query, rendered });
  }
});

it('closes a row menu when a key gives its place in the list to another entry', async () => {
  // A view of one row: the list lays out that row and a few more.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(50);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(600);
  await openList(Array.from({ length: 10 }, (_, i) => note(`Alpha ${i}`)));
  const first = screen.getAllByRole('listitem')[0]!;
  fireEvent.click(within(first).getByRole('button', { name: 'More options' }));
  expect(screen.getByRole('menu', { name: 'More options' })).toBeTruthy();

  fireEvent.change(screen.getByRole('combobox', { name: 'Search vault' }), { target: { value: '7' } });
  await waitFor(() => expect(screen.getAllByRole('button', { name: /^Open / }).length).toBe(1));
  // The entry now first in the list shows its own state: no menu of the entry before it.
  expect(screen.getByRole('button', { name: 'Open Alpha 7' })).toBeTruthy();
  expect(screen.queryByRole('menu')).toBeNull();
  expect(screen.getByRole('button', { name: 'More options' }).getAttribute('aria-expanded')).toBe('false');
});

it('comes back from an entry opened right after typing to the query as typed', async () => {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(600);
  await openList([note('Plans'), note('Recipes'), note('Passports')]);
  // Opened before typing pauses: the query has not reached the address yet.
  fireEvent.change(screen.getByRole('combobox', { name: 'Search vault' }), { target: { value: 'pa' } });
  fireEvent.click(screen.getByRole('button', { name: 'Open Passports' }));
  await screen.findByRole('button', { name: 'Edit entry' }, { timeout: 10_000 });
  expect(screen.queryByRole('combobox', { name: 'Search vault' })).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Go back' }));
  const search = await screen.findByRole('combobox', { name: 'Search vault' });
  expect((search as HTMLInputElement).value).toBe('pa');
  await waitFor(() =>
    expect(screen.getAllByRole('button', { name: /^Open / }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Open Passports',
    ]),
  );
});
