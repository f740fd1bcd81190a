import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { renderScreen } from '../../components/testing/render';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { FeatureFlagsDialogHost, isFlagsShortcut } from './FeatureFlagsDialog';
import { clearFlagOverrides, getFlag, openFeatureFlagsDialog } from '../../core/flags/flags';

let fake: NativeFake | undefined;

afterEach(() => {
  cleanup();
  fake?.uninstall();
  clearFlagOverrides();
});

async function show(stored?: unknown): Promise<NativeFake> {
  const f = (fake = installNativeFake());
  if (stored !== undefined) f.meta.set('dev.flagOverrides', stored);
  await renderScreen(<FeatureFlagsDialogHost />, { platform: f.platform });
  if (stored !== undefined) await waitFor(() => expect(getFlag('rotateVaultSecret')).toBe(true));
  return f;
}

const press = (init: KeyboardEventInit) => fireEvent.keyDown(window, { code: 'KeyF', key: 'F', ...init });

it.each([
  [{ ctrlKey: true, shiftKey: true, altKey: true }, true],
  [{ metaKey: true, shiftKey: true, altKey: true }, true],
  [{ ctrlKey: true, shiftKey: true }, false],
  [{ ctrlKey: true, altKey: true }, false],
])('takes %j as the shortcut: %s', (mods, taken) => {
  expect(
    isFlagsShortcut({ code: 'KeyF', metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...mods }),
  ).toBe(taken);
});

it('loads the stored overrides, toggles with the shortcut, and stores each change', async () => {
  const fake = await show({ rotateVaultSecret: true, rosterRequireSignatures: true });
  expect(screen.queryByRole('dialog')).toBeNull();
  press({ ctrlKey: true, shiftKey: true, altKey: true });
  const box = screen.getByRole('checkbox', { name: /rotateVaultSecret/ }) as HTMLInputElement;
  expect(box.checked).toBe(true);
  expect(screen.getByText('overridden')).toBeTruthy();
  expect(screen.getByText('rosterRequireSignatures: false')).toBeTruthy();

  fireEvent.click(box);
  await waitFor(() => expect(fake.meta.get('dev.flagOverrides')).toEqual({ rotateVaultSecret: false }));
  expect(screen.queryByText('overridden')).toBeNull();

  fireEvent.click(screen.getByRole('checkbox', { name: /rotateVaultSecret/ }));
  fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
  await waitFor(() => expect(fake.meta.get('dev.flagOverrides')).toEqual({}));
  expect(getFlag('rotateVaultSecret')).toBe(false);

  press({ ctrlKey: true, shiftKey: true, altKey: true });
  expect(screen.queryByRole('dialog')).toBeNull();
});

it('arms and resets the store-review record, and reports a failed write', async () => {
  const fake = await show();
  act(() => {
    expect(openFeatureFlagsDialog()).toBe(true);
  });
  fireEvent.click(screen.getByRole('button', { name: 'Arm review ask' }));
  expect(await screen.findByText('Armed. Close the popup and reopen it on the vault list.')).toBeTruthy();
  const armed = fake.meta.get('pref.reviewNudge') as Record<string, number | boolean>;
  expect({ ...armed, installedAt: undefined }).toEqual({ installedAt: undefined, sessions: 10, asks: 0, rated: false });
  expect(Date.now() - (armed.installedAt as number)).toBeGreaterThanOrEqual(15 * 86_400_000);

  fireEvent.click(screen.getByRole('button', { name: 'Reset review ask' }));
  expect(await screen.findByText('Cleared. The counters start again from now.')).toBeTruthy();
  expect(fake.meta.has('pref.reviewNudge')).toBe(false);

  fake.fail('storage_set_meta', 'write meta: No space left on device (os error 28)');
  fireEvent.click(screen.getByRole('button', { name: 'Arm review ask' }));
  expect(await screen.findByText('failed: Corvane could not save: the disk is full.')).toBeTruthy();

  fireEvent.keyDown(document, { key: 'Escape' });
  expect(screen.queryByRole('dialog')).toBeNull();
  act(() => {
    openFeatureFlagsDialog();
  });
  expect(screen.queryByText(/^failed:/)).toBeNull();
});
