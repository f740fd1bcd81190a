import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { bindVaultStorage, parseVaultRegistry, vaultDisplayLabel, vaultScopedKey } from './registry';
import { VaultRegistryStore } from './registry-store';
import { installNativeFake, type NativeFake } from './testing/native-fake';
import { useEnglish } from './testing/harness';

beforeAll(useEnglish);

const rec = (id: string) => ({ id, label: '', createdAt: 1 });

describe('parseVaultRegistry', () => {
  it.each([
    ['absent', undefined, []],
    ['not an object', 'x', []],
    ['vaults not a list', { vaults: {} }, []],
    ['a record without id', { vaults: [rec('a'), { label: '', createdAt: 1 }] }, []],
    ['an empty id', { vaults: [{ id: '', label: '', createdAt: 1 }] }, []],
    ['a label that is no text', { vaults: [{ id: 'a', label: 3, createdAt: 1 }] }, []],
    ['a createdAt that is no number', { vaults: [{ id: 'a', label: '', createdAt: '1' }] }, []],
    ['unknown fields', { vaults: [{ ...rec('a'), extra: true }], more: 1 }, [rec('a')]],
    ['two good records', { vaults: [rec('a'), rec('b')] }, [rec('a'), rec('b')]],
  ])('%s', (_case, value, vaults) => {
    expect(parseVaultRegistry(value)).toEqual({ vaults });
  });
});

it.each([
  ['  Work ', 0, 'Work'],
  ['   ', 0, 'Vault 1'],
  ['', 2, 'Vault 3'],
])('vaultDisplayLabel(%j, %i) is %j', (label, index, shown) => {
  expect(vaultDisplayLabel(label, index)).toBe(shown);
});

describe('with the native side', () => {
  let fake: NativeFake;
  afterEach(() => fake.uninstall());

  it('binds vault calls to a vault unless one is named, and leaves the id out without either', async () => {
    fake = installNativeFake();
    const bound = bindVaultStorage(fake.platform.storage, 'v1');
    await bound.hasVaultHandle();
    await bound.hasVaultHandle('v2');
    await bindVaultStorage(fake.platform.storage, undefined).hasVaultHandle();
    expect(fake.bridge.calls.map((c) => c.args)).toEqual([{ vaultId: 'v1' }, { vaultId: 'v2' }, {}]);
  });

  it.each([
    ['one vault and no active-vault key', [rec('a')], undefined, 'a'],
    ['two vaults and no key', [rec('a'), rec('b')], undefined, undefined],
    ['a stored id that is registered', [rec('a'), rec('b')], 'b', 'b'],
    ['a stored id that is not registered', [rec('a'), rec('b')], 'zz', undefined],
  ])('refresh with %s', async (_case, vaults, stored, active) => {
    fake = installNativeFake();
    fake.meta.set('vault.registry', { vaults });
    if (stored) fake.meta.set('active-vault', stored);
    const store = new VaultRegistryStore(fake.platform);
    await store.refresh();
    expect(store.getSnapshot()).toEqual({ ready: true, vaults, activeId: active });
  });

  it('scopes keys to the selection, else the first vault, else leaves them bare', async () => {
    fake = installNativeFake();
    const store = new VaultRegistryStore(fake.platform);
    await store.refresh();
    expect(store.syncKey('sync.deviceId')).toBe('sync.deviceId');
    fake.meta.set('vault.registry', { vaults: [rec('a'), rec('b')] });
    await store.refresh();
    expect(store.syncKey('sync.deviceId')).toBe(vaultScopedKey('sync.deviceId', 'a'));
    store.selectVault('b');
    expect(store.syncKey('sync.deviceId')).toBe('sync.deviceId:b');
  });

  it('writes each change of the registry and keeps the selection in memory', async () => {
    fake = installNativeFake();
    const store = new VaultRegistryStore(fake.platform);
    await store.refresh();
    const id = await store.createRecord('Home');
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(store.getSnapshot().activeId).toBe(id);
    await store.rename('Work');
    expect(fake.meta.get('vault.registry')).toEqual({ vaults: [{ id, label: 'Work', createdAt: expect.any(Number) }] });
    expect(fake.meta.has('active-vault')).toBe(false);
    await store.dropActiveRecord();
    expect(fake.meta.get('vault.registry')).toEqual({ vaults: [] });
    expect(store.getSnapshot().activeId).toBeUndefined();
  });

  it('keeps the held registry when a write fails', async () => {
    fake = installNativeFake();
    const store = new VaultRegistryStore(fake.platform);
    await store.refresh();
    fake.fail('storage_set_meta', 'write temp: No space left on device (os error 28)');
    await expect(store.createRecord()).rejects.toThrow('Corvane could not save: the disk is full.');
    expect(store.getSnapshot().vaults).toEqual([]);
  });
});
