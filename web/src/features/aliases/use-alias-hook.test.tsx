import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionWrapper } from '../../components/testing/render';
import type { HttpRequest } from '../../platform/types';
import { login, seedVault, useEnglish } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { useVault } from '../../session/VaultProvider';
import { useAliasProvider } from './use-alias-provider';

beforeAll(useEnglish);

let fake: NativeFake;
let sent: HttpRequest[];
beforeEach(() => {
  fake = installNativeFake();
  sent = [];
  // The edge of the machine: what would leave it is recorded and answered here.
  vi.spyOn(fake.platform.http, 'send').mockImplementation(async (request) => {
    sent.push(request);
    return { status: 201, ok: true, body: new TextEncoder().encode('{"full_address":"r1@mozmail.com"}') };
  });
  for (const level of ['warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => fake.uninstall());

async function unlockedAlias() {
  await seedVault(fake.platform, { id: 'v1', entries: [login('shop')] });
  const hook = renderHook(() => ({ alias: useAliasProvider(), vault: useVault() }), {
    wrapper: sessionWrapper(fake.platform, { activeId: 'v1', messages: false }),
  });
  await waitFor(() => expect(hook.result.current.vault.ready).toBe(true));
  await act(() => hook.result.current.vault.unlock('pw'));
  await waitFor(() => expect(hook.result.current.vault.isLocked).toBe(false));
  return hook;
}

describe('useAliasProvider', () => {
  it('keeps the saved key for the same server only; a new server address needs the key again', async () => {
    const { result } = await unlockedAlias();
    await act(() => result.current.alias.save({ provider: 'addy', options: {}, apiKey: 'k1' }));
    await waitFor(() => expect(result.current.alias.config).toEqual({ provider: 'addy', options: {}, apiKey: 'k1' }));

    await act(() => result.current.alias.save({ provider: 'addy', options: { domain: 'a.io' } }));
    await waitFor(() => expect(result.current.alias.config?.options).toEqual({ domain: 'a.io' }));
    expect(result.current.alias.config?.apiKey).toBe('k1');

    await expect(
      result.current.alias.save({ provider: 'addy', baseUrl: 'https://addy.example.org', options: {} }),
    ).rejects.toThrow('Enter your API key.');
    await expect(
      result.current.alias.verify({ provider: 'addy', baseUrl: 'https://addy.example.org', options: {} }),
    ).rejects.toThrow('Enter your API key.');
    expect(sent).toEqual([]);
    expect(result.current.alias.config?.baseUrl).toBeUndefined();
  });

  it.each(['http://192.0.2.1', 'ftp://addy.example.org', 'http://addy.example.org'])(
    'refuses to keep the server address %s',
    async (baseUrl) => {
      const { result } = await unlockedAlias();
      await expect(result.current.alias.save({ provider: 'addy', baseUrl, options: {}, apiKey: 'k1' })).rejects.toThrow(
        'Use an https:// address.',
      );
      expect(result.current.alias.config).toBeNull();
    },
  );

  it('generates with the site and its description', async () => {
    const { result } = await unlockedAlias();
    await expect(result.current.alias.generate('shop.example')).rejects.toThrow('No alias provider is set up.');
    await act(() => result.current.alias.save({ provider: 'relay', options: {}, apiKey: 'rk' }));
    await waitFor(() => expect(result.current.alias.enabled).toBe(true));
    await expect(result.current.alias.generate('shop.example')).resolves.toBe('r1@mozmail.com');
    const body = JSON.parse(new TextDecoder().decode(Uint8Array.from(sent[0]!.body!)));
    expect(body).toEqual({ enabled: true, generated_for: 'shop.example', description: 'Corvane (shop.example)' });
    expect(sent[0]!.headers).toMatchObject({ Authorization: 'Token rk' });
  });

  it('moves the older per-vault configuration once the vault is open, then drops it', async () => {
    await fake.platform.crypto.generateVek();
    const key = await fake.platform.crypto.encryptWithVek('old-key');
    // The seeded vault gets a fresh key of its own, so this one is sealed with a key it does not have ...
    fake.meta.set('alias.config:v1', { provider: 'addy', options: {}, key });
    const { result } = await unlockedAlias();
    await waitFor(() => expect(fake.meta.has('alias.config:v1')).toBe(false));
    // ... and cannot be opened: it is removed and nothing is configured.
    expect(result.current.alias.config).toBeNull();
  });
});
