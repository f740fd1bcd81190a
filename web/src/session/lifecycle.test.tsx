import { act } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  decodeVaultBlob,
  getPasswordSlot,
  getRecoverySlots,
  getWebauthnSlots,
  makeRecoveryCode,
  SLOT_KIND,
  type VaultBlob,
  type WebauthnSlot,
} from '../core/vault';
import { login, mountSession, seedVault, useEnglish, useNativeFakeEachTest } from './testing/harness';

beforeAll(useEnglish);

const env = useNativeFakeEachTest();

const blobOf = (id: string, from = env.fake.live): VaultBlob => decodeVaultBlob(from.get(id)!);
const kinds = (blob: VaultBlob) => blob.slots.map((s) => s.kind);
const names = (entries: readonly { name?: unknown }[]) => entries.map((e) => e.name);

/** A mounted session on vault v1, opened with "pw". */
async function openVault(options: Parameters<typeof seedVault>[1] = {}) {
  await seedVault(env.fake.platform, { entries: [login('a')], ...options });
  const hook = await mountSession(env.fake.platform);
  await act(() => hook.result.current.vault.unlock(options.password ?? 'pw'));
  env.lockStates.length = 0;
  return hook;
}

/** Makes the backup copy live, as the session does when the live file is damaged. */
function restoreBackup(id = 'v1') {
  env.fake.live.set(id, env.fake.backup.get(id)!);
}

describe('createVault', () => {
  it('on an empty registry: one record, active, a password then a recovery slot, open and empty', async () => {
    env.fake.secure.set('sync.deviceKeypair', '{}');
    env.fake.secure.set('sync.signingKey', '{}');
    env.fake.meta.set('sync.relay', 'wss://relay');
    const { result } = await mountSession(env.fake.platform);
    let code = '';
    await act(async () => void (code = await result.current.vault.createVault('pw', 'Home')));
    const id = result.current.registry.activeId!;
    expect(code).toMatch(/^([0-9A-HJKMNP-TV-Z]{5}-){5}[0-9A-HJKMNP-TV-Z]{5}$/);
    expect(result.current.registry.vaults).toEqual([{ id, label: 'Home', createdAt: expect.any(Number) }]);
    expect(env.fake.meta.get('active-vault')).toBe(id);
    expect(kinds(blobOf(id))).toEqual([SLOT_KIND.password, SLOT_KIND.recovery]);
    expect(env.fake.backup.has(id)).toBe(false);
    expect(result.current.vault).toMatchObject({
      hasVault: true,
      isLocked: false,
      entries: [],
      hasPasswordSlot: true,
      hasRecoveryCode: true,
    });
    expect([...env.fake.secure.keys()]).toEqual([]);
    expect(env.fake.meta.has('sync.relay')).toBe(false);
    expect(env.lockStates).toEqual([false]);

    await act(() => result.current.vault.lock());
    await act(() => result.current.vault.unlockWithRecoveryCode(code));
    expect(result.current.vault.isLocked).toBe(false);
  });

  it('with vaults already registered leaves the sync identity alone', async () => {
    await seedVault(env.fake.platform);
    env.fake.secure.set('sync.deviceKeypair', '{}');
    const { result } = await mountSession(env.fake.platform);
    await act(async () => void (await result.current.vault.createVault('pw2')));
    expect(result.current.registry.vaults).toHaveLength(2);
    expect(env.fake.secure.has('sync.deviceKeypair')).toBe(true);
  });

  it.each([
    [
      'the file cannot be written',
      () => env.fake.fail('storage_write_vault', 'write temp: No space left on device (os error 28)'),
      'Corvane could not save: the disk is full.',
    ],
    [
      'the written file does not verify',
      () => env.fake.wrap('crypto_verify_password_slot', () => false),
      "Couldn't create the vault. Please try again.",
    ],
  ])('when %s: key locked again, no file, no record, previous active vault', async (_case, arrange, text) => {
    await seedVault(env.fake.platform);
    env.fake.meta.set('active-vault', 'v1');
    const { result } = await mountSession(env.fake.platform);
    arrange();
    env.lockStates.length = 0;
    await act(() => expect(result.current.vault.createVault('pw2')).rejects.toThrow(text));
    expect(env.fake.vek()).toBeNull();
    expect(env.lockStates).toEqual([false, true]);
    expect(result.current.registry.vaults.map((v) => v.id)).toEqual(['v1']);
    expect((env.fake.meta.get('vault.registry') as { vaults: unknown[] }).vaults).toHaveLength(1);
    expect([...env.fake.live.keys()]).toEqual(['v1']);
    expect(env.fake.meta.get('active-vault')).toBe('v1');
    expect(result.current.vault.isLocked).toBe(true);
  });
});

describe('master password', () => {
  it('changes it: the old one fails, also through the backup copy, and the new one opens', async () => {
    const { result } = await openVault();
    await act(() => result.current.vault.changeMasterPassword('new'));
    expect(await result.current.vault.verifyMasterPassword('new')).toBe(true);
    expect(await result.current.vault.verifyMasterPassword('pw')).toBe(false);
    expect(env.fake.backup.get('v1')).toEqual(env.fake.live.get('v1'));
    await act(() => result.current.vault.lock());
    await expect(result.current.vault.unlock('pw')).rejects.toThrow('Incorrect master password');
    restoreBackup();
    await expect(result.current.vault.unlock('pw')).rejects.toThrow('Incorrect master password');
    await act(() => result.current.vault.unlock('new'));
    expect(names(result.current.vault.entries)).toEqual(['a']);
  });

  it('puts the previous file back when the rewritten one does not verify', async () => {
    const { result } = await openVault();
    const before = env.fake.live.get('v1');
    env.fake.wrap('crypto_verify_password_slot', (args, next) => (args.password === 'new' ? false : next(args)));
    await act(() =>
      expect(result.current.vault.changeMasterPassword('new')).rejects.toThrow(
        "Couldn't save the master password. Please try again.",
      ),
    );
    expect(env.fake.live.get('v1')).toEqual(before);
    expect(await result.current.vault.verifyMasterPassword('pw')).toBe(true);
  });

  it('a failed write passes its error through and leaves the file', async () => {
    const { result } = await openVault();
    const before = env.fake.live.get('v1');
    env.fake.fail('storage_write_vault', 'rename temp: Permission denied (os error 13)');
    await act(() =>
      expect(result.current.vault.setMasterPassword('new')).rejects.toThrow(
        'Corvane could not save: it may not write to its data folder.',
      ),
    );
    expect(env.fake.live.get('v1')).toBe(before);
  });

  it('cannot be disabled without a security key', async () => {
    const { result } = await openVault();
    await act(() =>
      expect(result.current.vault.disableMasterPassword()).rejects.toThrow(
        "Can't disable the master password. Register a security key first so you can still unlock.",
      ),
    );
  });

  it('cannot be changed on a vault without one', async () => {
    const { result } = await openVault();
    const blob = blobOf('v1');
    const { encodeVaultBlob } = await import('../core/vault');
    env.fake.live.set('v1', encodeVaultBlob({ ...blob, slots: [{ kind: 9, payload: new Uint8Array() }] }));
    await act(() =>
      expect(result.current.vault.changeMasterPassword('x')).rejects.toThrow(
        'This vault has no master password to change.',
      ),
    );
  });
});

describe('lock', () => {
  it.each([
    ['the lock button', {}, 1],
    ['the inactivity timer', { auto: true }, 1],
    ['a delete or a restore, which go on after it', { continues: true }, 0],
  ])('by %s: the page is handed back after the key and the index are gone', async (_case, options, handed) => {
    const { result } = await openVault();
    const seen: { keyHeld: boolean; index: unknown; dark: unknown }[] = [];
    env.fake.wrap('shell_page_locked', (args, next) => {
      seen.push({ keyHeld: env.fake.vek() !== null, index: env.fake.index.entries, dark: args.dark });
      return next(args);
    });
    document.documentElement.classList.add('dark');
    try {
      await act(() => result.current.vault.lock(options));
    } finally {
      document.documentElement.classList.remove('dark');
    }
    expect(seen).toEqual(Array.from({ length: handed }, () => ({ keyHeld: false, index: null, dark: true })));
    expect(result.current.vault).toMatchObject({ isLocked: true, entries: [] });
  });

  it('stays locked when the shell cannot take the page back', async () => {
    const { result } = await openVault();
    env.fake.fail('shell_page_locked', 'page locked: the vault is open');
    await act(() => result.current.vault.lock());
    expect(result.current.vault).toMatchObject({ isLocked: true, entries: [] });
    expect(env.fake.vek()).toBeNull();
  });
});

describe('while locked', () => {
  it.each([
    ['changeMasterPassword', 'Unlock the vault before changing the master password.'],
    ['setMasterPassword', 'Unlock the vault before setting a master password.'],
    ['disableMasterPassword', 'Unlock the vault before disabling the master password.'],
    ['generateRecoveryCode', 'Unlock the vault before generating a recovery code.'],
    ['rotateSecret', 'Unlock the vault before rotating.'],
  ] as const)('%s refuses', async (action, text) => {
    await seedVault(env.fake.platform);
    const { result } = await mountSession(env.fake.platform);
    const before = env.fake.live.get('v1');
    await act(() =>
      expect((result.current.vault[action] as (a: string) => Promise<unknown>)('x')).rejects.toThrow(text),
    );
    expect(env.fake.live.get('v1')).toBe(before);
  });
});

describe('recovery code', () => {
  it('a new code replaces the old one, also in the backup copy', async () => {
    const old = makeRecoveryCode();
    const { result } = await openVault({ recoveryCode: old });
    let code = '';
    await act(async () => void (code = await result.current.vault.generateRecoveryCode()));
    expect(code).not.toBe(old);
    expect(getRecoverySlots(blobOf('v1'))).toHaveLength(1);
    await act(() => result.current.vault.lock());
    await expect(result.current.vault.unlockWithRecoveryCode(old)).rejects.toThrow('Incorrect recovery code');
    restoreBackup();
    await expect(result.current.vault.unlockWithRecoveryCode(old)).rejects.toThrow('Incorrect recovery code');
    await act(() => result.current.vault.unlockWithRecoveryCode(code));
    expect(result.current.vault.isLocked).toBe(false);
  });

  it('is not saved when the rewritten file does not verify', async () => {
    const old = makeRecoveryCode();
    const { result } = await openVault({ recoveryCode: old });
    const before = env.fake.live.get('v1');
    env.fake.wrap('crypto_verify_password_slot', () => false);
    await act(() =>
      expect(result.current.vault.generateRecoveryCode()).rejects.toThrow(
        "Couldn't save the recovery code. Please try again.",
      ),
    );
    expect(env.fake.live.get('v1')).toEqual(before);
  });
});

describe('rotateSecret', () => {
  const webauthn: WebauthnSlot = {
    kind: 2,
    slotId: new Uint8Array(16).fill(7),
    credentialId: Uint8Array.of(1, 2, 3),
    salt: new Uint8Array(32),
    verifier: new Uint8Array(32),
    wrapIv: new Uint8Array(12),
    wrappedVek: new Uint8Array(48),
  };

  it('re-seals under a new key: entries kept, security keys and the old code gone, backup replaced', async () => {
    const old = makeRecoveryCode();
    const { result } = await openVault({ recoveryCode: old, extraSlots: [webauthn] });
    const vekBefore = env.fake.vek();
    let code = '';
    await act(async () => void (code = await result.current.vault.rotateSecret('pw')));
    expect(env.fake.vek()).not.toEqual(vekBefore);
    expect(getWebauthnSlots(blobOf('v1'))).toEqual([]);
    expect(names(result.current.vault.entries)).toEqual(['a']);
    expect(env.fake.backup.get('v1')).toEqual(env.fake.live.get('v1'));
    await act(() => result.current.vault.lock());
    await expect(result.current.vault.unlockWithRecoveryCode(old)).rejects.toThrow('Incorrect recovery code');
    await act(() => result.current.vault.unlockWithRecoveryCode(code));
    expect(names(result.current.vault.entries)).toEqual(['a']);
  });

  it('refuses a wrong password before touching the key', async () => {
    const { result } = await openVault();
    const vek = env.fake.vek();
    await act(() => expect(result.current.vault.rotateSecret('nope')).rejects.toThrow('That password is incorrect.'));
    expect(env.fake.vek()).toEqual(vek);
  });

  it('a failure after the key was rotated restores the file and locks', async () => {
    const { result } = await openVault();
    const before = env.fake.live.get('v1');
    env.fake.wrap('crypto_decrypt_with_vek', () => {
      throw new Error('aes decrypt: authentication failed');
    });
    await act(() =>
      expect(result.current.vault.rotateSecret('pw')).rejects.toThrow(
        'Rotation failed and nothing was changed. Unlock and try again.',
      ),
    );
    expect(env.fake.live.get('v1')).toEqual(before);
    expect(result.current.vault).toMatchObject({ isLocked: true, entries: [] });
    expect(env.fake.vek()).toBeNull();
    expect(env.lockStates).toEqual([true]);
  });
});

describe('deleteVault', () => {
  async function openWithExtras() {
    const hook = await openVault();
    for (const key of ['sync.group', 'sync.deviceId', 'pref.biometricAutoPrompt', 'alias.config', 'alias.configured']) {
      env.fake.meta.set(`${key}:v1`, 'x');
    }
    env.fake.meta.set('backup.targets:v1', [{ id: 's3-1' }, { id: 'dav-2' }]);
    env.fake.meta.set('pref.autoLockMinutes', 5);
    return hook;
  }

  it('answers false for a wrong password and changes nothing', async () => {
    const { result } = await openWithExtras();
    const meta = new Map(env.fake.meta);
    await act(async () => expect(await result.current.vault.deleteVault({ password: 'nope' })).toBe(false));
    expect(env.fake.meta).toEqual(meta);
    expect(env.fake.live.has('v1')).toBe(true);
    expect(result.current.vault.isLocked).toBe(false);
  });

  it('removes the files, the record, the active vault, the per-vault keys and backup credentials', async () => {
    const { result } = await openWithExtras();
    await act(async () => expect(await result.current.vault.deleteVault({ password: 'pw' })).toBe(true));
    expect(env.fake.live.has('v1') || env.fake.backup.has('v1')).toBe(false);
    expect(result.current.registry.vaults).toEqual([]);
    expect([...env.fake.meta.keys()].sort()).toEqual(['pref.autoLockMinutes', 'vault.registry']);
    expect(env.fake.removedCreds).toEqual(['v1:s3-1', 'v1:dav-2']);
    expect(env.fake.vek()).toBeNull();
    expect(result.current.vault).toMatchObject({ isLocked: true, lockedByUser: true, hasVault: false });
  });

  it('stops before anything else goes when the files cannot be deleted', async () => {
    const { result } = await openWithExtras();
    env.fake.fail('storage_delete_vault', 'delete vault file: Permission denied (os error 13)');
    const meta = new Map(env.fake.meta);
    await act(() =>
      expect(result.current.vault.deleteVault({ password: 'pw' })).rejects.toThrow(
        "Couldn't delete this vault's files (delete vault file: Permission denied (os error 13)). The vault was not removed.",
      ),
    );
    expect(env.fake.meta).toEqual(meta);
    expect(result.current.registry.vaults.map((v) => v.id)).toEqual(['v1']);
    expect(env.fake.removedCreds).toEqual([]);
  });

  it('lets an entry write queued before it finish first, so the file does not come back', async () => {
    const { result } = await openWithExtras();
    const { addEntry, deleteVault } = result.current.vault;
    await act(async () => {
      const added = addEntry(login('late'));
      expect(await deleteVault({ password: 'pw' })).toBe(true);
      await added;
    });
    expect(env.fake.live.has('v1')).toBe(false);
  });

  it('answers false with no security key on this device', async () => {
    const { result } = await openWithExtras();
    await act(async () => expect(await result.current.vault.deleteVault({})).toBe(false));
    expect(env.fake.live.has('v1')).toBe(true);
  });
});

it('verifyMasterPassword answers false for a vault without a password slot', async () => {
  const { result } = await openVault();
  const blob = blobOf('v1');
  const { encodeVaultBlob } = await import('../core/vault');
  env.fake.live.set('v1', encodeVaultBlob({ ...blob, slots: [{ kind: 9, payload: new Uint8Array(1) }] }));
  expect(getPasswordSlot(blobOf('v1'))).toBeNull();
  expect(await result.current.vault.verifyMasterPassword('pw')).toBe(false);
});
