import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderScreen } from '../../components/testing/render';
import type { Score } from '../../components/strength/estimator';
import { seedVault } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { SetupHost } from './SetupHost';

const RECOVERY_CODE = /^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}(-[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}){5}$/;
const WEAK = 'This password is weak. Anyone who gets your vault file could crack it offline.';
let fake: NativeFake;

afterEach(() => {
  cleanup();
  fake.uninstall();
});

// Scores by the password's first word, so the tests choose what is weak.
const scorer = async (password: string): Promise<Score> => (password.startsWith('weak') ? 1 : 4);

async function show(setup: (f: NativeFake) => Promise<unknown> = async () => {}) {
  fake = installNativeFake();
  await setup(fake);
  const onComplete = vi.fn();
  await renderScreen(<SetupHost onComplete={onComplete} scorer={scorer} />, { platform: fake.platform, session: true });
  // The wizard appears once it knows whether it adds a vault.
  await screen.findByRole('tablist');
  return onComplete;
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const createButton = () => screen.getByRole('button', { name: 'Create vault' }) as HTMLButtonElement;

describe('creating the first vault', () => {
  it.each([
    ['nothing typed', '', '', ['Choose a master password', 'Re-enter the password']],
    ['7 characters', 'abc1234', 'abc1234', ['Use at least 8 characters.']],
    ['a different confirmation', 'abcd12345', 'abcd12346', ["passwords don't match"]],
  ])('refuses %s', async (_case, password, confirm, errors) => {
    await show();
    type('Master password', password);
    type('Confirm master password', confirm);
    fireEvent.click(createButton());
    for (const error of errors) expect(await screen.findByText(error)).toBeTruthy();
    expect(fake.live.size).toBe(0);
  });

  it.each([
    ['the password', 'Master password'],
    ['the confirmation', 'Confirm master password'],
  ])('drops "passwords don\'t match" once %s is corrected', async (_case, corrected) => {
    await show();
    type('Master password', 'abcd12345');
    type('Confirm master password', 'abcd12346');
    fireEvent.click(createButton());
    expect(await screen.findByText("passwords don't match")).toBeTruthy();
    type(corrected, corrected === 'Master password' ? 'abcd12346' : 'abcd12345');
    await waitFor(() => expect(screen.queryByText("passwords don't match")).toBeNull());
  });

  it('needs a weak password confirmed, and keeps the confirmation while the form is shown', async () => {
    await show();
    type('Master password', 'weak password');
    type('Confirm master password', 'weak password');
    expect(await screen.findByText(`⚠ ${WEAK}`)).toBeTruthy();
    expect(createButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Use this password anyway' }));
    expect(createButton().disabled).toBe(false);

    type('Master password', 'strong password');
    await waitFor(() => expect(screen.queryByText(`⚠ ${WEAK}`)).toBeNull());
    type('Master password', 'weak password');
    expect(
      ((await screen.findByRole('checkbox', { name: 'Use this password anyway' })) as HTMLInputElement).checked,
    ).toBe(true);
  });

  it('shows the new recovery code once the vault is made, and completes on "continue"', async () => {
    const onComplete = await show();
    expect(screen.getByRole('heading', { name: 'Set up your vault' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Go back' })).toBeNull();
    expect(screen.queryByLabelText('Vault name')).toBeNull();
    type('Master password', 'strong password');
    type('Confirm master password', 'strong password');
    fireEvent.click(createButton());
    expect(await screen.findByRole('heading', { name: 'Save your recovery code' })).toBeTruthy();
    expect(screen.getByLabelText('Recovery code').textContent).toMatch(RECOVERY_CODE);
    expect(fake.live.size).toBe(1);
    expect(fake.vek()).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: "I've saved it, continue" }));
    expect(onComplete).toHaveBeenCalledOnce();
  });

  it('does not take a weak password sent before its score arrived', async () => {
    await show();
    type('Master password', 'weak but quick');
    type('Confirm master password', 'weak but quick');
    fireEvent.click(createButton());
    expect(await screen.findByText(`⚠ ${WEAK}`)).toBeTruthy();
    expect(fake.live.size).toBe(0);
  });
});

describe('adding a vault', () => {
  it('names the new vault, and "Go back" leaves without changes', async () => {
    const onComplete = await show((f) => seedVault(f.platform));
    expect(await screen.findByRole('heading', { name: 'Add a vault' })).toBeTruthy();
    type('Vault name', 'Work');
    type('Master password', 'strong password');
    type('Confirm master password', 'strong password');
    fireEvent.click(createButton());
    expect(await screen.findByRole('heading', { name: 'Save your recovery code' })).toBeTruthy();
    const registry = fake.meta.get('vault.registry') as { vaults: Array<{ label: string }> };
    expect(registry.vaults.map((v) => v.label)).toEqual(['', 'Work']);
    expect(onComplete).not.toHaveBeenCalled();
    cleanup();
    fake.uninstall();

    const leave = await show((f) => seedVault(f.platform));
    fireEvent.click(await screen.findByRole('button', { name: 'Go back' }));
    expect(leave).toHaveBeenCalledOnce();
  });
});

it('empties the create form when another mode is chosen', async () => {
  await show();
  type('Master password', 'strong password');
  fireEvent.click(screen.getByRole('tab', { name: 'Join a device' }));
  expect(screen.getByRole('heading', { name: 'Join a device' })).toBeTruthy();
  fireEvent.click(screen.getByRole('tab', { name: 'Create new vault' }));
  expect((screen.getByLabelText('Master password') as HTMLInputElement).value).toBe('');
});

describe('joining a device', () => {
  it.each([
    ['an empty code', '   ', 'pw', 'Paste the pairing code from your other device.'],
    ['no password', '  CODE  ', '', 'Enter the master password shared with your other device.'],
  ])('with %s shows %j', async (_case, code, password, error) => {
    await show();
    fireEvent.click(screen.getByRole('tab', { name: 'Join a device' }));
    type('Pairing code', code);
    type('Master password', password);
    fireEvent.click(screen.getByRole('button', { name: 'Join vault' }));
    expect(await screen.findByText(error)).toBeTruthy();
  });

  // A session without the sync feature: a complete form ends in the session's join failure.
  it('a failed join leaves the form as typed and shows the failure once', async () => {
    await show();
    fireEvent.click(screen.getByRole('tab', { name: 'Join a device' }));
    expect(screen.queryByText("Device sync isn't available yet.")).toBeNull();
    type('Pairing code', '  CODE  ');
    type('Master password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Join vault' }));
    await waitFor(() =>
      expect(screen.getByRole('button', { name: 'Join vault' }).hasAttribute('disabled')).toBe(false),
    );
    expect(screen.getAllByText("Device sync isn't available yet.")).toHaveLength(1);
    expect((screen.getByLabelText('Pairing code') as HTMLTextAreaElement).value).toBe('  CODE  ');
    expect((screen.getByLabelText('Master password') as HTMLInputElement).value).toBe('pw');
  });
});
