import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionWrapper } from '../../components/testing/render';
import type { LoginEntry, PlainEntry } from '../../core/vault';
import { useEnglish } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { EntryForm, type EntryFormProps } from './entry-form';

beforeAll(useEnglish);
let fake: NativeFake;
beforeEach(() => {
  fake = installNativeFake();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

function renderForm(props: Partial<EntryFormProps> & Pick<EntryFormProps, 'type'>) {
  const onSave = vi.fn<(entry: PlainEntry) => Promise<void>>(async () => {});
  const onBack = vi.fn();
  render(<EntryForm defaultUrl="" onBack={onBack} onSave={onSave} {...props} />, {
    wrapper: sessionWrapper(fake.platform),
  });
  return { onSave, onBack };
}

const submit = (name: RegExp | string) => fireEvent.click(screen.getByRole('button', { name }));
const text = (label: string) => screen.getByLabelText(label, { selector: 'input,textarea' }) as HTMLInputElement;

const passkey = (credentialId: string, extra: object) => ({
  credentialId,
  rpId: 'example.com',
  userHandle: 'h',
  alg: -7,
  publicKeyCose: 'pk',
  privateKey: 'sk',
  signCount: 0,
  createdAt: 0,
  ...extra,
});

describe('EntryForm', () => {
  it('saves a login without blank websites and without the default switches', async () => {
    const { onSave, onBack } = renderForm({ type: 'login', defaultUrl: 'https://a.example' });
    expect(screen.getByRole('heading', { name: 'New Login' })).toBeTruthy();
    expect(text('Website URL').value).toBe('https://a.example');
    fireEvent.change(text('Website URL'), { target: { value: '   ' } });
    fireEvent.change(text('Name'), { target: { value: 'Mail' } });
    submit('Save Login');
    await waitFor(() => expect(onBack).toHaveBeenCalled());
    expect(onSave).toHaveBeenCalledWith({ type: 'login', name: 'Mail', urls: [], username: '', password: '' });
  });

  it('lists passkeys by user name, display name or site, and drops a removed one on save', async () => {
    const entry: LoginEntry = {
      type: 'login',
      name: 'Site',
      urls: [],
      username: '',
      password: '',
      passkeys: [
        passkey('a', { userName: 'ann', createdAt: 1_700_000_000_000 }),
        passkey('b', { userDisplayName: 'Ann B' }),
        passkey('c', {}),
      ],
    };
    const { onSave } = renderForm({ type: 'login', initialEntry: entry, submitLabel: 'Update Login' });
    expect(screen.getByRole('heading', { name: 'Edit Login' })).toBeTruthy();
    expect(screen.getByText('ann')).toBeTruthy();
    expect(screen.getByText('Ann B')).toBeTruthy();
    expect(screen.getByText(/^example\.com · .*2023/)).toBeTruthy();
    expect(screen.getByText('Added when you create a passkey on a site with Corvane. Remove to delete.')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove passkey' })[0]!);
    expect(screen.queryByText('ann')).toBeNull();
    submit('Update Login');
    await waitFor(() => expect(onSave).toHaveBeenCalled());
    expect((onSave.mock.calls[0]![0] as LoginEntry).passkeys!.map((p) => p.credentialId)).toEqual(['b', 'c']);
  });

  it('refuses a custom field with a value and no name, focusing it, and saves once it is named', async () => {
    const { onSave } = renderForm({ type: 'note' });
    fireEvent.click(screen.getByRole('button', { name: 'Add field' }));
    fireEvent.change(text('Value'), { target: { value: 'the answer' } });
    submit('Save Secure note');
    expect(await screen.findByText('Give this field a name.')).toBeTruthy();
    expect(document.activeElement).toBe(text('Field name'));
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.change(text('Field name'), { target: { value: ' Question ' } });
    expect(screen.queryByText('Give this field a name.')).toBeNull();
    submit('Save Secure note');
    await waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave.mock.calls[0]![0]).toEqual({
      type: 'note',
      name: '',
      customFields: [{ key: 'Question', value: 'the answer' }],
    });
  });

  it('keeps the values and shows the failure when saving fails', async () => {
    const { onSave, onBack } = renderForm({ type: 'note' });
    onSave.mockRejectedValueOnce(new Error('entry failed validation (name)'));
    fireEvent.change(text('Title'), { target: { value: 'Kept' } });
    submit('Save Secure note');
    const alert = await screen.findByText('entry failed validation (name)');
    expect(alert.getAttribute('title')).toBe('entry failed validation (name)');
    expect(text('Title').value).toBe('Kept');
    expect(onBack).not.toHaveBeenCalled();
    expect((screen.getByRole('button', { name: 'Save Secure note' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('starts a new entry from a handed-over draft under the New title', () => {
    renderForm({
      type: 'login',
      draft: { type: 'login', name: 'GitHub', urls: [], username: 'ann', password: '', totp: 'otpauth://totp/x' },
    });
    expect(screen.getByRole('heading', { name: 'New Login' })).toBeTruthy();
    expect(text('Name').value).toBe('GitHub');
    expect(text('Authenticator key (TOTP)').value).toBe('otpauth://totp/x');
  });

  it('scans for a key and ends with the not-found text on this desktop', async () => {
    renderForm({ type: 'login' });
    fireEvent.click(screen.getByRole('button', { name: 'Scan QR code from current webpage' }));
    expect(
      await screen.findByText(
        "No QR code found on the page. Make sure it's visible, then retry, or paste the setup key.",
      ),
    ).toBeTruthy();
    expect(text('Authenticator key (TOTP)').value).toBe('');
  });
});
