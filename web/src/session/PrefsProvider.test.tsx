import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { login, mountSession, seedVault, useEnglish } from './testing/harness';
import { installNativeFake, type NativeFake } from './testing/native-fake';
import { defaultGeneratorSettings } from '../core/generator/settings';
import { defaultPrefs } from '../core/prefs/prefs-table';
import { usePrefs } from './PrefsProvider';

beforeAll(useEnglish);

let fake: NativeFake;
beforeEach(() => {
  fake = installNativeFake();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => fake.uninstall());

const rec = (id: string) => ({ id, label: '', createdAt: 1 });

async function loadedPrefs() {
  const hook = await mountSession(fake.platform, { withPrefs: true });
  await waitFor(() => expect(hook.result.current.prefs!.loaded).toBe(true));
  return hook;
}

describe('load', () => {
  it('gives the defaults when nothing is stored', async () => {
    const now = Date.now();
    const { result } = await loadedPrefs();
    const { reviewNudge, ...rest } = result.current.prefs!.prefs;
    const { reviewNudge: _fresh, ...defaults } = defaultPrefs(now);
    expect(rest).toEqual(defaults);
    expect(rest.generator).toEqual(defaultGeneratorSettings);
    expect(reviewNudge).toEqual({ installedAt: expect.any(Number), sessions: 0, asks: 0, rated: false });
    expect(reviewNudge.installedAt).toBeGreaterThanOrEqual(now);
  });

  it.each([
    ['pref.autoLockMinutes', '5', 'autoLockMinutes', 15],
    ['pref.autoLockMinutes', -1, 'autoLockMinutes', -1],
    ['pref.offerToSave', false, 'offerToSave', false],
    ['pref.offerToSave', 'false', 'offerToSave', true],
    ['pref.neverSaveSites', ['a.example'], 'neverSaveSites', ['a.example']],
    ['pref.neverSaveSites', 'a.example', 'neverSaveSites', []],
    [
      'pref.generator',
      { length: 500, separator: 'abcd' },
      'generator',
      { ...defaultGeneratorSettings, length: 128, separator: 'abc' },
    ],
    [
      'pref.reviewNudge',
      { installedAt: 5, sessions: 2.7, asks: -1, rated: 'yes' },
      'reviewNudge',
      { installedAt: 5, sessions: 2, asks: 0, rated: false },
    ],
  ])('%s stored as %j reads as the table says', async (key, stored, name, value) => {
    fake.meta.set(key, stored);
    const { result } = await loadedPrefs();
    expect((result.current.prefs!.prefs as Record<string, unknown>)[name]).toEqual(value);
    expect(fake.meta.get(key)).toEqual(stored);
  });

  it('moves a single vault bare vault-scoped value under the vault suffix', async () => {
    fake.meta.set('vault.registry', { vaults: [rec('v1')] });
    fake.meta.set('pref.biometricAutoPrompt', true);
    const { result } = await loadedPrefs();
    expect(result.current.prefs!.prefs.biometricAutoPrompt).toBe(true);
    expect(fake.meta.get('pref.biometricAutoPrompt:v1')).toBe(true);
    expect(fake.meta.has('pref.biometricAutoPrompt')).toBe(false);
  });

  it('removes the bare vault-scoped keys when several vaults are registered', async () => {
    fake.meta.set('vault.registry', { vaults: [rec('v1'), rec('v2')] });
    fake.meta.set('active-vault', 'v2');
    fake.meta.set('pref.biometricAutoPrompt', true);
    fake.meta.set('pref.biometricPasscodeFallback', true);
    fake.meta.set('pref.biometricPasscodeFallback:v2', true);
    const { result } = await loadedPrefs();
    expect(fake.meta.has('pref.biometricAutoPrompt') || fake.meta.has('pref.biometricPasscodeFallback')).toBe(false);
    expect(result.current.prefs!.prefs).toMatchObject({ biometricAutoPrompt: false, biometricPasscodeFallback: true });
  });

  it('keeps the defaults, not marked loaded, when the store cannot be read', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.meta.set('pref.autoLockMinutes', 5);
    fake.fail('storage_get_meta', 'read meta: Permission denied (os error 13)', (a) => a.key === 'pref.statsCollapsed');
    const { result } = await mountSession(fake.platform, { withPrefs: true });
    await waitFor(() => expect(logged).toHaveBeenCalledWith(expect.stringContaining('[prefs]'), expect.anything()));
    expect(result.current.prefs!.prefs.autoLockMinutes).toBe(15);
    expect(result.current.prefs!.loaded).toBe(false);
  });
});

describe('update', () => {
  it.each([
    ['generator', { ...defaultGeneratorSettings, length: 32 }, 'pref.generator'],
    ['biometricAutoPrompt', true, 'pref.biometricAutoPrompt:v1'],
    ['autoLockMinutes', 0, 'pref.autoLockMinutes'],
  ] as const)('of %s writes %s', async (name, value, key) => {
    fake.meta.set('vault.registry', { vaults: [rec('v1')] });
    const { result } = await loadedPrefs();
    await act(() => result.current.prefs!.update(name, value as never));
    expect(result.current.prefs!.prefs[name]).toEqual(value);
    expect(fake.meta.get(key)).toEqual(value);
  });

  it('reports a failed write and keeps the new value until the next load', async () => {
    const { result } = await loadedPrefs();
    fake.fail('storage_set_meta', 'write temp: No space left on device (os error 28)');
    await act(() =>
      expect(result.current.prefs!.update('statsCollapsed', true)).rejects.toThrow(
        'Corvane could not save: the disk is full.',
      ),
    );
    expect(result.current.prefs!.prefs.statsCollapsed).toBe(true);
  });
});

describe('the synced alias provider', () => {
  const config = { provider: 'simplelogin', options: { mode: 'word' }, apiKey: 'key' };

  it('is null while locked and the synced value once unlocked; update stores it in the vault', async () => {
    await seedVault(fake.platform, { entries: [login('a')] });
    const { result } = await loadedPrefs();
    expect(result.current.prefs!.prefs.aliasProvider).toBeNull();
    await act(() => result.current.vault.unlock('pw'));
    await act(() => result.current.prefs!.update('aliasProvider', config as never));
    await act(() => result.current.vault.lock());
    expect(result.current.prefs!.prefs.aliasProvider).toBeNull();
    await act(() => result.current.vault.unlock('pw'));
    await waitFor(() => expect(result.current.prefs!.prefs.aliasProvider).toEqual(config));
    expect(fake.meta.has('pref.aliasProvider')).toBe(false);
  });

  it('an invalid synced value reads as null', async () => {
    await seedVault(fake.platform);
    const { result } = await loadedPrefs();
    await act(() => result.current.vault.unlock('pw'));
    await act(() => result.current.synced.set('pref.aliasProvider', { provider: 'addy', options: {} }));
    expect(result.current.synced.settings?.['pref.aliasProvider']).toBeDefined();
    expect(result.current.prefs!.prefs.aliasProvider).toBeNull();
  });
});

it('usePrefs outside its provider fails naming it', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => renderHook(() => usePrefs())).toThrow('usePrefs called outside PrefsProvider');
});
