import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionWrapper } from '../../components/testing/render';
import type { HttpRequest } from '../../platform/types';
import { seedVault, useEnglish } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { useVaultActions } from '../../session/VaultProvider';
import { AliasSection } from './alias-section';

beforeAll(useEnglish);

let fake: NativeFake;
let sent: HttpRequest[];
let answers: Record<string, unknown>;
beforeEach(() => {
  fake = installNativeFake();
  sent = [];
  answers = {};
  vi.spyOn(fake.platform.http, 'send').mockImplementation(async (request) => {
    sent.push(request);
    const answer = answers[new URL(request.url).pathname];
    const body = new TextEncoder().encode(answer === undefined ? '' : JSON.stringify(answer));
    return answer === undefined ? { status: 404, ok: false, body } : { status: 200, ok: true, body };
  });
  for (const level of ['warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

let unlock: (password: string) => Promise<void>;
function Unlocker() {
  unlock = useVaultActions().unlock;
  return null;
}

async function renderSection() {
  await seedVault(fake.platform, { id: 'v1' });
  render(
    <>
      <Unlocker />
      <AliasSection />
    </>,
    { wrapper: sessionWrapper(fake.platform, { activeId: 'v1' }) },
  );
  await waitFor(() => expect(unlock).toBeDefined());
  await act(() => unlock('pw'));
}

const provider = () => screen.getByLabelText('Provider', { selector: 'select' }) as HTMLSelectElement;
const keyField = () => screen.getByLabelText(/^API key/) as HTMLInputElement;

const ADDY_ACCOUNT = {
  data: { username: 'me', active_shared_domain_alias_count: 3, active_shared_domain_alias_limit: 10 },
};

describe('AliasSection', () => {
  it.each([
    ['a shared domain', 'anonaddy.me', 'Connected. 3 of 10 aliases used.'],
    ['an own domain', 'me.example', 'Connected.'],
  ])('after a check with %s chosen, shows %j', async (_name, chosen, text) => {
    answers['/api/v1/account-details'] = ADDY_ACCOUNT;
    answers['/api/v1/domain-options'] = { data: ['anonaddy.me', 'me.example'], sharedDomains: ['anonaddy.me'] };
    await renderSection();
    screen.getByText('Check the key first, to load the choices this provider needs.');
    fireEvent.change(keyField(), { target: { value: ' addy-key ' } });
    fireEvent.blur(keyField());
    // Not saved until checked.
    expect(screen.queryByLabelText('API key (leave blank to keep the saved one)')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Check key' }));
    await screen.findByLabelText('API key (leave blank to keep the saved one)');
    const domain = (await screen.findByRole('option', { name: 'me.example (your domain)' })).closest('select')!;
    fireEvent.change(domain, { target: { value: chosen } });
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe(text));
    expect(sent[0]!.headers).toMatchObject({ Authorization: 'Bearer addy-key' });
  });

  it.each([
    ['unreachable', 'network', 'Your saved key was kept.'],
    ['refusing it', 'refused', 'Your saved key was kept.'],
  ])('a new key the provider was %s for is not saved; the old one stays', async (_name, failure, said) => {
    answers['/api/v1/account-details'] = ADDY_ACCOUNT;
    answers['/api/v1/domain-options'] = {
      data: ['anonaddy.me'],
      sharedDomains: ['anonaddy.me'],
      defaultAliasDomain: 'anonaddy.me',
    };
    await renderSection();
    fireEvent.change(keyField(), { target: { value: 'old-key' } });
    fireEvent.click(screen.getByRole('button', { name: 'Check key' }));
    await screen.findByLabelText('API key (leave blank to keep the saved one)');
    await waitFor(() => expect(screen.getByRole('status')).toBeTruthy());

    if (failure === 'network')
      vi.mocked(fake.platform.http.send).mockRejectedValueOnce(new Error('connect: timed out'));
    else delete answers['/api/v1/account-details'];
    fireEvent.change(keyField(), { target: { value: 'new-key' } });
    fireEvent.click(screen.getByRole('button', { name: 'Check key' }));
    expect((await screen.findByRole('alert')).textContent).toContain(said);

    // A check with the field left blank goes out with the old key.
    answers['/api/v1/account-details'] = ADDY_ACCOUNT;
    fireEvent.change(keyField(), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Check key' }));
    await screen.findByRole('status');
    expect(sent.at(-1)!.headers).toMatchObject({ Authorization: 'Bearer old-key' });
  });

  it('choosing another provider clears the key field and the status, not the server address', async () => {
    await renderSection();
    fireEvent.click(screen.getByRole('button', { name: 'Advanced' }));
    fireEvent.change(screen.getByLabelText('Server URL'), { target: { value: 'https://sl.example.org' } });
    fireEvent.change(keyField(), { target: { value: 'typed' } });
    fireEvent.click(screen.getByRole('button', { name: 'Check key' }));
    await screen.findByRole('alert');
    fireEvent.change(provider(), { target: { value: 'simplelogin' } });
    expect(keyField().value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByLabelText('Server URL') as HTMLInputElement).value).toBe('https://sl.example.org');
  });

  it('a server address in clear text elsewhere is refused under the field and never contacted', async () => {
    await renderSection();
    fireEvent.click(screen.getByRole('button', { name: 'Advanced' }));
    fireEvent.change(screen.getByLabelText('Server URL'), { target: { value: 'http://addy.example.org' } });
    screen.getByText(/Use an https:\/\/ address/);
    fireEvent.change(keyField(), { target: { value: 'k' } });
    fireEvent.click(screen.getByRole('button', { name: 'Check key' }));
    await screen.findByText(/Use an https:\/\/ address.*localhost\.$/, { selector: '[role=alert]' });
    expect(sent).toEqual([]);
  });

  it('the own domain refuses a domain with a scheme and keeps a plain one', async () => {
    await renderSection();
    fireEvent.change(provider(), { target: { value: 'catchall' } });
    const field = screen.getByLabelText('Your domain');
    fireEvent.change(field, { target: { value: 'https://mine.example' } });
    screen.getByText(/doesn't look like a domain/);
    fireEvent.change(field, { target: { value: ' mine.example ' } });
    await screen.findByRole('button', { name: 'Disconnect' });
    expect(screen.queryByText(/doesn't look like a domain/)).toBeNull();
  });
});
