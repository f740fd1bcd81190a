import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { sessionWrapper } from '../../components/testing/render';
import { seedVault, useEnglish } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { useVaultActions } from '../../session/VaultProvider';
import { SecuritySection } from './security-section';

beforeAll(useEnglish);
let fake: NativeFake;
beforeEach(() => {
  fake = installNativeFake();
  for (const level of ['warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
}, 60_000);
afterEach(() => {
  cleanup();
  fake.uninstall();
}, 60_000);

let unlock: (password: string) => Promise<void>;
function Unlocker() {
  unlock = useVaultActions().unlock;
  return null;
}

const NEW = 'harbour-lantern-quantum-47';
const fieldOf = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

// The typed passwords leave the fields as soon as the calls have them, whether the change goes through or not.
it.each([
  ['the right current password', 'pw', 'Master password updated.'],
  ['a wrong current password', 'not it', 'Current password is incorrect'],
])(
  'changing with %s empties every field',
  async (_case, current, shown) => {
    await seedVault(fake.platform, { id: 'v1', password: 'pw' });
    render(
      <>
        <Unlocker />
        <SecuritySection />
      </>,
      { wrapper: sessionWrapper(fake.platform, { activeId: 'v1' }) },
    );
    await waitFor(() => expect(unlock).toBeDefined());
    await act(() => unlock('pw'));
    fireEvent.click(await screen.findByRole('button', { name: 'Change' }));
    fireEvent.change(fieldOf('Current password'), { target: { value: current } });
    fireEvent.change(fieldOf('New password'), { target: { value: NEW } });
    fireEvent.change(fieldOf('Confirm new password'), { target: { value: NEW } });
    const acceptWeak = screen.queryByRole('checkbox', { name: 'Use this password anyway' });
    if (acceptWeak) fireEvent.click(acceptWeak);
    fireEvent.click(screen.getByRole('button', { name: 'Update password' }));
    await waitFor(() => expect(fake.bridge.names()).toContain('crypto_verify_password_slot'));
    expect(screen.queryByLabelText('Current password') === null || fieldOf('Current password').value === '').toBe(true);
    expect(await screen.findByText(shown)).toBeTruthy();
    for (const label of ['Current password', 'New password', 'Confirm new password'])
      expect(screen.queryByLabelText(label) === null || fieldOf(label).value === '').toBe(true);
  },
  60_000,
);
