import { act, renderHook, waitFor } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { INVALID_PAYLOAD_TEXT, makeRecoveryCode, VAULT_FILE_NOT_PLAIN } from '../core/vault';
import { login, mountSession, seedVault, useEnglish, useNativeFakeEachTest } from './testing/harness';
import { useSyncedSettings, useVault, useVaultActions, useVaultState } from './VaultProvider';
import { useVaultRegistry } from './VaultRegistryProvider';

beforeAll(useEnglish);

const env = useNativeFakeEachTest();

const RECOVERY = makeRecoveryCode();

const names = (entries: readonly { name?: unknown }[]) => entries.map((e) => e.name);

describe('first check', () => {
  it('finds no vault', async () => {
    const { result } = await mountSession(env.fake.platform);
    expect(result.current.vault).toMatchObject({ ready: true, hasVault: false, isLocked: true, error: null });
  });

  it('finds a locked vault and reads its slots', async () => {
    await seedVault(env.fake.platform, { recoveryCode: makeRecoveryCode() });
    env.lockStates.length = 0;
    const { result } = await mountSession(env.fake.platform);
    expect(result.current.vault).toMatchObject({
      hasVault: true,
      isLocked: true,
      hasPasswordSlot: true,
      hasRecoveryCode: true,
      hasWebauthnSlot: false,
      vaultError: null,
    });
    expect(result.current.registry.activeId).toBe('v1');
  });

  it('comes up open when the native slot still holds the key (a reloaded page)', async () => {
    await seedVault(env.fake.platform, { entries: [login('a'), login('b')] });
    const first = await mountSession(env.fake.platform);
    await act(() => first.result.current.vault.unlock('pw'));
    first.unmount();
    const before = env.fake.bridge.names().length;
    const { result } = await mountSession(env.fake.platform);
    expect(result.current.vault.isLocked).toBe(false);
    expect(names(result.current.vault.entries)).toEqual(['a', 'b']);
    // The slots come from one read of the file's head; the entries are opened where the file lies.
    expect(
      env.fake.bridge
        .names()
        .slice(before)
        .filter((n) => n.startsWith('storage_read_vault') || n === 'storage_open_vault_entries'),
    ).toEqual(['storage_read_vault_head', 'storage_open_vault_entries']);
  });

  it('locks the native key again when loading fails, so it never stays filled behind the unlock screen', async () => {
    await seedVault(env.fake.platform, { entries: [login('a')] });
    const first = await mountSession(env.fake.platform);
    await act(() => first.result.current.vault.unlock('pw'));
    first.unmount();
    // The live file where it lies, and the backup copy as bytes.
    env.fake.fail('storage_open_vault_entries', 'aes decrypt: authentication failed');
    env.fake.fail('crypto_open_entries', 'aes decrypt: authentication failed');
    env.lockStates.length = 0;
    const { result } = await mountSession(env.fake.platform);
    expect(result.current.vault).toMatchObject({ ready: true, isLocked: true, entries: [] });
    expect(env.fake.vek()).toBeNull();
    expect(env.lockStates).toEqual([true]);
    expect(console.error).toHaveBeenCalledWith(
      '[vault] loadEntries failed on mount; showing unlock screen:',
      expect.any(Error),
    );
  });

  it('reports a file it cannot read as vaultError without replacing it', async () => {
    await seedVault(env.fake.platform);
    env.fake.fail('storage_read_vault', 'read vault: Permission denied (os error 13)');
    env.fake.fail('storage_read_vault_head', 'read vault: Permission denied (os error 13)');
    const { result } = await mountSession(env.fake.platform);
    expect(result.current.vault).toMatchObject({
      hasVault: true,
      hasPasswordSlot: false,
      vaultError: 'read vault: Permission denied (os error 13)',
    });
    expect(env.fake.bridge.names()).not.toContain('storage_restore_vault_backup');
  });
});

describe('unlock', () => {
  it('opens the vault, records it as active and pushes the autofill projection', async () => {
    await seedVault(env.fake.platform, { entries: [login('a'), { type: 'note', name: 'n', notes: 'x' } as never] });
    const { result } = await mountSession(env.fake.platform);
    env.lockStates.length = 0;
    await act(() => result.current.vault.unlock('pw'));
    expect(result.current.vault).toMatchObject({ isLocked: false, lockedByUser: false, error: null });
    expect(names(result.current.vault.entries)).toEqual(['a', 'n']);
    expect(env.fake.meta.get('active-vault')).toBe('v1');
    expect(env.fake.index.entries).toEqual([
      expect.objectContaining({ type: 'login', name: 'a', hostnames: ['a.example'] }),
    ]);
    expect(env.lockStates).toEqual([false]);
  });

  it.each([
    ['the password', (vault: { unlock(p: string): Promise<void> }) => vault.unlock('pw')],
    [
      'the recovery code',
      (vault: { unlockWithRecoveryCode(c: string): Promise<void> }) => vault.unlockWithRecoveryCode(RECOVERY),
    ],
  ])('reads the vault file once to unlock with %s and load the entries', async (_case, unlock) => {
    await seedVault(env.fake.platform, { entries: [login('a')], recoveryCode: RECOVERY });
    const { result } = await mountSession(env.fake.platform);
    const before = env.fake.bridge.names().length;
    await act(() => unlock(result.current.vault));
    expect(names(result.current.vault.entries)).toEqual(['a']);
    expect(
      env.fake.bridge
        .names()
        .slice(before)
        .filter((n) => n.startsWith('storage_read_vault') || n === 'storage_open_vault_entries'),
    ).toEqual(['storage_read_vault_head', 'storage_open_vault_entries']);
  });

  it('reads the whole file when it is no longer the one whose head was read', async () => {
    await seedVault(env.fake.platform, { entries: [login('a'), login('b')] });
    const { result } = await mountSession(env.fake.platform);
    env.fake.wrap('storage_open_vault_entries', () => Promise.reject(new Error(`${VAULT_FILE_NOT_PLAIN}: changed`)));
    const before = env.fake.bridge.names().length;
    await act(() => result.current.vault.unlock('pw'));
    expect(names(result.current.vault.entries)).toEqual(['a', 'b']);
    expect(
      env.fake.bridge
        .names()
        .slice(before)
        .filter((n) => n.startsWith('storage_read_vault') || n.endsWith('open_entries') || n.endsWith('vault_entries')),
    ).toEqual(['storage_read_vault_head', 'storage_open_vault_entries', 'storage_read_vault', 'crypto_open_entries']);
  });

  it('opens a vault whose entries ciphertext is empty to an empty list and an empty index', async () => {
    await seedVault(env.fake.platform);
    const bytes = env.fake.live.get('v1')!;
    // Cut the sealed payload: slots and IV stay.
    env.fake.live.set('v1', bytes.slice(0, 6 + 3 + 124 + 12));
    const { result } = await mountSession(env.fake.platform);
    await act(() => result.current.vault.unlock('pw'));
    expect(result.current.vault).toMatchObject({ isLocked: false, entries: [] });
    expect(env.fake.index.entries).toEqual([]);
  });

  it.each([
    ['a wrong password', () => {}, 'nope', 'Incorrect master password'],
    [
      'an unreadable file',
      () => {
        env.fake.fail('storage_read_vault', 'read vault: Permission denied (os error 13)');
        env.fake.fail('storage_read_vault_head', 'read vault: Permission denied (os error 13)');
      },
      'pw',
      "Couldn't open this vault. The file may be missing or unreadable.",
    ],
    [
      'a missing file without a backup copy',
      () => env.fake.live.delete('v1'),
      'pw',
      "Couldn't open this vault. The file may be missing or unreadable.",
    ],
    [
      'a file of a newer version',
      () =>
        env.fake.live.set(
          'v1',
          Uint8Array.of(...env.fake.live.get('v1')!.slice(0, 4), 3, ...env.fake.live.get('v1')!.slice(5)),
        ),
      'pw',
      'This vault was saved by a newer version of Corvane. Update Corvane to open it.',
    ],
  ])('refuses %s and stays locked', async (_case, arrange, password, text) => {
    await seedVault(env.fake.platform);
    const { result } = await mountSession(env.fake.platform);
    arrange();
    env.lockStates.length = 0;
    await act(() => expect(result.current.vault.unlock(password)).rejects.toThrow(text));
    expect(result.current.vault.isLocked).toBe(true);
    expect(env.fake.vek()).toBeNull();
    expect(env.lockStates).toEqual([]);
  });

  it('refuses a vault without a password slot', async () => {
    const { result: first } = await mountSession(env.fake.platform);
    await act(async () => void (await first.current.vault.createVault('pw')));
    // Only the recovery slot is left.
    const { decodeVaultBlob, encodeVaultBlob } = await import('../core/vault');
    const blob = decodeVaultBlob(env.fake.live.get(first.current.registry.activeId!)!);
    env.fake.live.set(first.current.registry.activeId!, encodeVaultBlob({ ...blob, slots: blob.slots.slice(1) }));
    await act(() => first.current.vault.lock());
    await expect(first.current.vault.unlock('pw')).rejects.toThrow('This vault has no password set.');
  });

  it.each([
    ['a payload native code refuses', () => Promise.reject(new Error(`${INVALID_PAYLOAD_TEXT} (entries.0: hlc)`))],
    ['an answer of another form', () => ({ entries: 'not a list' })],
    ['an entry without a stamp', () => ({ entries: [{ id: 'a', entry: {} }], tombstones: [] })],
  ])('after a successful unwrap whose load fails (%s), locks the key again before reporting', async (_kind, answer) => {
    await seedVault(env.fake.platform, { entries: [login('a')] });
    const { result } = await mountSession(env.fake.platform);
    env.fake.wrap('storage_open_vault_entries', answer);
    env.lockStates.length = 0;
    await act(() =>
      expect(result.current.vault.unlock('pw')).rejects.toThrow(
        "This vault was created by an incompatible version and can't be opened. Its data format has changed.",
      ),
    );
    expect(result.current.vault).toMatchObject({ isLocked: true, entries: [] });
    expect(env.fake.vek()).toBeNull();
    expect(env.lockStates).toEqual([false, true]);
  });

  it('opens from the backup copy when the live payload does not decrypt', async () => {
    await seedVault(env.fake.platform, { entries: [login('old')] });
    const { result } = await mountSession(env.fake.platform);
    await act(() => result.current.vault.unlock('pw'));
    await act(() => result.current.vault.addEntry(login('new')));
    const good = env.fake.live.get('v1')!;
    const broken = good.slice();
    broken[broken.length - 1]! ^= 1;
    env.fake.live.set('v1', broken);
    await act(() => result.current.vault.lock());
    await act(() => result.current.vault.unlock('pw'));
    expect(names(result.current.vault.entries)).toEqual(['old']);
    expect(env.fake.live.get('v1')).toEqual(env.fake.backup.get('v1'));
    expect(env.fake.damaged.get('v1')).toEqual(broken);
  });
});

describe('unlockWithRecoveryCode', () => {
  const code = makeRecoveryCode();
  // As typed: lower case, blanks for hyphens, O/I/L in place of 0 and 1.
  const typed = code.toLowerCase().replace(/-/g, ' ').replace(/0/g, 'o').replace(/1/g, 'l');

  it.each([
    ['the code as shown', code],
    ['the code as typed', typed],
  ])('opens with %s', async (_case, input) => {
    await seedVault(env.fake.platform, { recoveryCode: code, entries: [login('a')] });
    const { result } = await mountSession(env.fake.platform);
    await act(() => result.current.vault.unlockWithRecoveryCode(input));
    expect(result.current.vault.isLocked).toBe(false);
    expect(names(result.current.vault.entries)).toEqual(['a']);
  });

  it.each([
    ['a wrong code', true, makeRecoveryCode(), 'Incorrect recovery code'],
    ['a vault without a recovery slot', false, code, 'This vault has no recovery code.'],
  ])('refuses %s', async (_case, withCode, input, text) => {
    await seedVault(env.fake.platform, withCode ? { recoveryCode: code } : {});
    const { result } = await mountSession(env.fake.platform);
    await act(() => expect(result.current.vault.unlockWithRecoveryCode(input)).rejects.toThrow(text));
    expect(result.current.vault.isLocked).toBe(true);
    expect(env.fake.vek()).toBeNull();
  });
});

describe('lock', () => {
  async function open() {
    await seedVault(env.fake.platform, { entries: [login('a')] });
    const hook = await mountSession(env.fake.platform);
    await act(() => hook.result.current.vault.unlock('pw'));
    env.lockStates.length = 0;
    return hook;
  }

  it.each([
    ['by the user', undefined, true],
    ['by the timer', { auto: true }, false],
  ])('%s drops the entries, empties the index and the native slot', async (_case, options, byUser) => {
    const { result } = await open();
    await act(() => result.current.vault.lock(options));
    expect(result.current.vault).toMatchObject({ isLocked: true, lockedByUser: byUser, entries: [] });
    expect(result.current.synced).toMatchObject({ settings: undefined, ready: false });
    expect(env.fake.index.entries).toBeNull();
    expect(env.fake.vek()).toBeNull();
    expect(env.lockStates).toEqual([true]);
    await act(() => result.current.vault.unlock('pw'));
    expect(result.current.vault.lockedByUser).toBe(false);
  });

  it('ends at a failed native lock with nothing dropped', async () => {
    const { result } = await open();
    env.fake.fail('crypto_lock', 'lock failed');
    await act(() => expect(result.current.vault.lock()).rejects.toThrow('lock failed'));
    expect(result.current.vault.isLocked).toBe(false);
    expect(env.fake.index.entries).not.toBeNull();
  });

  it('a failed index clear still leaves the key gone and the entries dropped', async () => {
    const { result } = await open();
    env.fake.fail('link_clear_index', 'link_clear_index is not available yet');
    await act(() => expect(result.current.vault.lock()).rejects.toThrow('not available'));
    expect(result.current.vault).toMatchObject({ isLocked: true, entries: [] });
    expect(env.fake.vek()).toBeNull();
  });

  it('hears a lock made through the platform object elsewhere', async () => {
    const { result } = await open();
    await act(() => env.fake.platform.crypto.lock());
    expect(result.current.vault).toMatchObject({ isLocked: true, entries: [] });
  });
});

describe('while open', () => {
  async function open() {
    await seedVault(env.fake.platform, { entries: [login('a')] });
    const hook = await mountSession(env.fake.platform);
    await act(() => hook.result.current.vault.unlock('pw'));
    return hook;
  }

  it('runs entry actions one after another, each from the state the previous one left', async () => {
    const { result } = await open();
    const { addEntry } = result.current.vault;
    await act(() => Promise.all([addEntry(login('b')), addEntry(login('c')), addEntry(login('d'))]));
    expect(names(result.current.vault.entries)).toEqual(['a', 'b', 'c', 'd']);
    await act(() => result.current.vault.deleteEntry(result.current.vault.entries[0]!.id));
    await act(() => result.current.vault.lock());
    await act(() => result.current.vault.unlock('pw'));
    expect(names(result.current.vault.entries)).toEqual(['b', 'c', 'd']);
  });

  it('reloads when device sync reports an outside change', async () => {
    const { result } = await open();
    await act(() => result.current.vault.addEntry(login('b')));
    // Another page's write: the file now holds the older content again.
    env.fake.live.set('v1', env.fake.backup.get('v1')!);
    await act(async () => env.fake.platform.notifyExternalChange());
    await waitFor(() => expect(names(result.current.vault.entries)).toEqual(['a']));
  });

  it('stores synced settings and mirrors whether an alias provider is configured', async () => {
    const { result } = await open();
    const config = { provider: 'duckduckgo', options: {}, apiKey: 'k' };
    await act(() => result.current.synced.set('pref.aliasProvider', config));
    expect(result.current.synced.settings?.['pref.aliasProvider']?.value).toEqual(config);
    expect(env.fake.meta.get('alias.configured:v1')).toBe(true);
    await act(() => result.current.synced.set('pref.aliasProvider', { provider: 'duckduckgo', options: {} }));
    expect(env.fake.meta.get('alias.configured:v1')).toBe(false);
    await act(() => result.current.vault.lock());
    await expect(result.current.synced.set('pref.x', 1)).rejects.toThrow(
      'synced settings are unavailable while the vault is locked',
    );
  });

  it('stores a breach answer only on a login that still holds the checked password, changing only breach', async () => {
    const { result } = await open();
    const checked = { leaked: true, checkedAt: 1_800_000_000_000 };
    const [a] = result.current.vault.entries;
    const { id: _id, ...fields } = a!;
    // An edit that lands while the check runs: the answer belongs to the old password and is dropped.
    await act(() =>
      Promise.all([
        result.current.vault.updateEntry(a!.id, { ...fields, password: 'changed', notes: 'edited' } as never),
        result.current.vault.recordBreach(a!.id, 'secret', checked),
      ]),
    );
    expect(result.current.vault.entries[0]).toMatchObject({ password: 'changed', notes: 'edited' });
    expect(result.current.vault.entries[0]).not.toHaveProperty('breach');

    // An edit of another field meanwhile is kept; the answer for the unchanged password lands beside it.
    const edited = result.current.vault.entries[0]!;
    const { id: _same, ...now } = edited;
    await act(() =>
      Promise.all([
        result.current.vault.updateEntry(a!.id, { ...now, notes: 'edited again' } as never),
        result.current.vault.recordBreach(a!.id, 'changed', checked),
      ]),
    );
    expect(result.current.vault.entries[0]).toMatchObject({
      password: 'changed',
      notes: 'edited again',
      breach: checked,
      passwordChangelog: edited.type === 'login' ? edited.passwordChangelog : undefined,
    });

    // Deleted meanwhile: nothing comes back and nothing fails.
    await act(() =>
      Promise.all([
        result.current.vault.deleteEntry(a!.id),
        result.current.vault.recordBreach(a!.id, 'changed', { leaked: false, checkedAt: 1 }),
      ]),
    );
    expect(result.current.vault.entries).toEqual([]);
  });

  it('keeps a device id per vault for its clock', async () => {
    const { result } = await open();
    await act(() => result.current.vault.addEntry(login('b')));
    const node = env.fake.meta.get('sync.deviceId:v1');
    expect(typeof node).toBe('string');
    const { decodeVaultBlob } = await import('../core/vault');
    expect(decodeVaultBlob(env.fake.live.get('v1')!).slots).toHaveLength(1);
    expect(result.current.vault.entries).toHaveLength(2);
  });
});

describe('device sync join, not built yet', () => {
  it('drops the record it made and reports the failure', async () => {
    const { result } = await mountSession(env.fake.platform);
    await act(() =>
      expect(result.current.vault.startJoin('CODE', { kind: 'password', password: 'pw' })).rejects.toThrow(
        "Device sync isn't available yet.",
      ),
    );
    expect(result.current.vault).toMatchObject({ joining: false, joinError: "Device sync isn't available yet." });
    expect(result.current.registry.vaults).toEqual([]);
  });
});

describe('outside the providers', () => {
  it.each<[string, () => unknown, string]>([
    ['useVaultState', () => useVaultState(), 'useVaultState called outside VaultProvider'],
    ['useVaultActions', () => useVaultActions(), 'useVaultActions called outside VaultProvider'],
    ['useVault', () => useVault(), 'useVaultState called outside VaultProvider'],
  ])('%s fails naming the provider', (_hook, hook, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(hook)).toThrow(text);
  });

  it('the registry and synced settings answer as empty and locked', async () => {
    const { result } = renderHook(() => ({ registry: useVaultRegistry(), synced: useSyncedSettings() }));
    expect(result.current.registry).toMatchObject({ ready: true, vaults: [], activeId: undefined });
    expect(result.current.registry.syncKey('k')).toBe('k');
    expect(await result.current.registry.createRecord('x')).toBe('');
    expect(result.current.synced).toMatchObject({ settings: undefined, ready: false });
    await expect(result.current.synced.set('k', 1)).rejects.toThrow(
      'synced settings are unavailable while the vault is locked',
    );
  });
});
