import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { renderUnlockedApp, useAppScreenEachTest } from '../../app/testing/app-screen';
import type { PlainEntry } from '../../core/vault';
import type { NativeFake } from '../../session/testing/native-fake';

// Each test unlocks a vault: slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

let fake: NativeFake;

useAppScreenEachTest();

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
