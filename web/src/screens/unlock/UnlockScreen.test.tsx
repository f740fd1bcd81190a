import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderScreen } from '../../components/testing/render';
import { buildRecoverySlot, emptyEntriesPayload, normalizeRecoveryCode, sealNewVault } from '../../core/vault';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { seedVault } from '../../session/testing/harness';
import { UnlockScreen } from './UnlockScreen';

const CODE = 'ABCDE-FGHJK-MNPQR-STVWX-YZ012-34567';
let fake: NativeFake;

afterEach(() => {
  cleanup();
  fake.uninstall();
});

async function show(setup: (f: NativeFake) => Promise<unknown> = async () => {}) {
  fake = installNativeFake();
  await setup(fake);
  await renderScreen(<UnlockScreen />, { platform: fake.platform, session: true });
  await waitFor(() => expect(screen.getByRole('heading', { level: 1 })).toBeTruthy());
}

/** A vault made on another target: a recovery slot and a security-key slot, but no password. */
async function seedWithoutPassword(f: NativeFake) {
  const { crypto, storage } = f.platform;
  await crypto.generateVek();
  const slot = await buildRecoverySlot(crypto, normalizeRecoveryCode(CODE));
  await storage.writeVaultBlob(await sealNewVault(crypto, [slot], emptyEntriesPayload()), 'v1');
  await crypto.lock();
  await storage.setMeta('vault.registry', { vaults: [{ id: 'v1', label: '', createdAt: 1 }] });
}

const present = (name: string) => screen.queryByRole('button', { name }) !== null;

describe('what the screen offers', () => {
  it('offers a registered vault whose file and backup copy are gone for removal, not a welcome', async () => {
    await show((f) =>
      f.platform.storage.setMeta('vault.registry', { vaults: [{ id: 'v1', label: '', createdAt: 1 }] }),
    );
    expect(await screen.findByRole('heading', { name: "This vault's file is missing" })).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'Welcome to Corvane' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Remove from the list' }));
    expect(await screen.findByRole('heading', { name: 'Welcome to Corvane' })).toBeTruthy();
    expect(fake.meta.get('vault.registry')).toEqual({ vaults: [] });
  });

  it('welcomes a user without a vault and offers only to create one', async () => {
    await show();
    expect(screen.getByRole('heading', { name: 'Welcome to Corvane' })).toBeTruthy();
    expect(screen.getByText('Set up a vault to start saving your passwords, cards, and notes.')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Encrypted on your device' })).toBeTruthy();
    expect(screen.queryByLabelText('Master password')).toBeNull();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Create your vault']);
  });

  it.each([
    [
      'one vault with a password and no recovery slot',
      (f: NativeFake) => seedVault(f.platform, { password: 'pw' }),
      { form: true, recovery: false, switch: false, another: true },
    ],
    [
      'two vaults, one active',
      async (f: NativeFake) => {
        await seedVault(f.platform, { id: 'v1', recoveryCode: CODE });
        await seedVault(f.platform, { id: 'v2', password: 'other' });
        await f.platform.storage.setMeta('active-vault', 'v2');
      },
      { form: true, recovery: false, switch: true, another: false },
    ],
    [
      'a vault with a recovery slot',
      (f: NativeFake) => seedVault(f.platform, { recoveryCode: CODE }),
      { form: true, recovery: true, switch: false, another: true },
    ],
  ])('%s', async (_case, setup, offered) => {
    await show(setup);
    expect(screen.getByRole('heading', { name: 'Enter your master password to unlock your vault' })).toBeTruthy();
    expect({
      form: screen.queryByLabelText('Master password') !== null,
      recovery: present('Unlock with recovery code'),
      switch: present('Choose a different vault'),
      another: present('Create another vault'),
    }).toEqual(offered);
  });

  it('opens a vault without a password slot by its recovery code only', async () => {
    await show(seedWithoutPassword);
    expect(screen.getByRole('heading', { name: 'Tap your key to unlock your vault' })).toBeTruthy();
    expect(screen.queryByLabelText('Master password')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Unlock with recovery code' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Recovery code' }), {
      target: { value: CODE.toLowerCase().replaceAll('-', ' ') },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await waitFor(() => expect(fake.vek()).not.toBeNull());
  });
});

describe('password unlock', () => {
  it('asks for a password before calling anything', async () => {
    await show((f) => seedVault(f.platform));
    fireEvent.click(screen.getByRole('button', { name: 'Unlock Vault' }));
    expect(await screen.findByText('Please enter your master password')).toBeTruthy();
    expect(fake.bridge.names()).not.toContain('crypto_unwrap_vek_password');
  });

  it('shows a wrong password under the emptied field and focuses it', async () => {
    await show((f) => seedVault(f.platform, { password: 'right' }));
    const field = screen.getByLabelText('Master password') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'wrong' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock Vault' }));
    expect(await screen.findByText('Incorrect master password')).toBeTruthy();
    expect(field.value).toBe('');
    expect(document.activeElement).toBe(field);
    expect(fake.vek()).toBeNull();
  });

  // The field and the form's own state drop the password once the unlock call has it: submitting again finds
  // nothing to send.
  it.each([
    ['right', 'right'],
    ['wrong', 'right'],
  ])('drops the typed password (%s) as soon as the unlock call is made', async (typed, real) => {
    await show((f) => seedVault(f.platform, { password: real }));
    const field = screen.getByLabelText('Master password') as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock Vault' }));
    await waitFor(() => expect(fake.bridge.names()).toContain('crypto_unwrap_vek_password'));
    expect(field.value).toBe('');
    await waitFor(() =>
      expect(screen.getByRole('button', { name: 'Unlock Vault' }).hasAttribute('disabled')).toBe(false),
    );
    const calls = fake.bridge.names().filter((n) => n === 'crypto_unwrap_vek_password').length;
    fireEvent.click(screen.getByRole('button', { name: 'Unlock Vault' }));
    expect(await screen.findByText('Please enter your master password')).toBeTruthy();
    expect(fake.bridge.names().filter((n) => n === 'crypto_unwrap_vek_password')).toHaveLength(calls);
    expect(fake.vek() !== null).toBe(typed === real);
  });
});

describe('recovery code unlock', () => {
  it('keeps "Unlock" off for a blank code, shows a wrong code, and clears everything on "Cancel"', async () => {
    await show((f) => seedVault(f.platform, { recoveryCode: CODE }));
    fireEvent.click(screen.getByRole('button', { name: 'Unlock with recovery code' }));
    const field = screen.getByRole('textbox', { name: 'Recovery code' }) as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Unlock' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: '00000-00000-00000-00000-00000-00000' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect(await screen.findByText('Incorrect recovery code')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Unlock with recovery code' }));
    expect((screen.getByRole('textbox', { name: 'Recovery code' }) as HTMLInputElement).value).toBe('');
    expect(screen.queryByText('Incorrect recovery code')).toBeNull();
  });
});

it('"Choose a different vault" clears the selection; "Create another vault" opens the setup wizard', async () => {
  await show(async (f) => {
    await seedVault(f.platform, { id: 'v1' });
    await seedVault(f.platform, { id: 'v2' });
    await f.platform.storage.setMeta('active-vault', 'v1');
  });
  expect(screen.getByText('Vault 1')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Choose a different vault' }));
  await waitFor(() => expect(screen.queryByText('Vault 1')).toBeNull());
  cleanup();
  fake.uninstall();

  await show((f) => seedVault(f.platform));
  const opener = vi.fn();
  fake.platform.registerSetupOpener(opener);
  fireEvent.click(screen.getByRole('button', { name: 'Create another vault' }));
  await waitFor(() => expect(opener).toHaveBeenCalledWith(undefined));
});
