import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { renderApp, useAppScreenEachTest } from './testing/app-screen';
import { seedVault } from '../session/testing/harness';
import type { NativeFake } from '../session/testing/native-fake';

// Each test unlocks or creates a vault: slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

let fake: NativeFake;

useAppScreenEachTest();

async function show(setup: (f: NativeFake) => Promise<unknown> = async () => {}) {
  fake = await renderApp(setup);
}

it('moves between the unlock screen and the vault as the lock state changes', async () => {
  await show((f) => seedVault(f.platform, { password: 'right' }));
  fireEvent.change(await screen.findByLabelText('Master password'), { target: { value: 'right' } });
  fireEvent.click(screen.getByRole('button', { name: 'Unlock Vault' }));
  expect(await screen.findByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeTruthy();

  fireEvent.click(screen.getByRole('button', { name: 'Lock vault' }));
  expect(await screen.findByRole('heading', { name: 'Enter your master password to unlock your vault' })).toBeTruthy();
  // The lock also hides the quick-search panel.
  expect(fake.bridge.names()).toContain('spotlight_hide');
});

it('shows the setup screen that the opener asks for, and the main application again when it is closed', async () => {
  await show();
  fireEvent.click(await screen.findByRole('button', { name: 'Create your vault' }));
  expect(await screen.findByRole('heading', { name: 'Set up your vault' })).toBeTruthy();

  cleanup();
  fake.uninstall();
  await show((f) => seedVault(f.platform));
  await screen.findByLabelText('Master password');
  await act(async () => fake.platform.shell.openSetup('restore'));
  expect(screen.getByRole('heading', { name: 'Restore a backup' })).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Close' }));
  expect(await screen.findByLabelText('Master password')).toBeTruthy();
});

it('opens the vault list at once when the native slot is still filled after a setup screen', async () => {
  await show();
  fireEvent.click(await screen.findByRole('button', { name: 'Create your vault' }));
  fireEvent.change(await screen.findByLabelText('Master password'), { target: { value: 'vN7#qLz!8pWm@2Rk' } });
  fireEvent.change(screen.getByLabelText('Confirm master password'), { target: { value: 'vN7#qLz!8pWm@2Rk' } });
  fireEvent.click(screen.getByRole('button', { name: 'Create vault' }));
  fireEvent.click(await screen.findByRole('button', { name: "I've saved it, continue" }, { timeout: 30_000 }));
  await waitFor(() => expect(screen.getByRole('heading', { name: /^Items \([\d,]+\)$/ })).toBeTruthy());
}, 60_000);
