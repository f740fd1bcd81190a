import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bindVaultStorage } from './registry';
import { installNativeFake, NOT_FOUND, type NativeFake } from './testing/native-fake';
import { seedVault } from './testing/harness';
import { readDecodedVault, VaultReadError } from './vault-read';

let fake: NativeFake;
let good: Uint8Array;
let older: Uint8Array;

beforeEach(async () => {
  fake = installNativeFake();
  older = await seedVault(fake.platform, { password: 'old' });
  good = await seedVault(fake.platform, { password: 'new' });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => fake.uninstall());

const storage = () => bindVaultStorage(fake.platform.storage, 'v1');

// One fault each; the backup copy (`older`) is intact.
const faults: [string, (b: Uint8Array) => Uint8Array | undefined][] = [
  ['missing', () => undefined],
  ['bad magic', (b) => Uint8Array.of(0x58, ...b.slice(1))],
  ['truncated inside a slot', (b) => b.slice(0, 40)],
  ['truncated before the entries IV', (b) => b.slice(0, 6 + 3 + 124 + 5)],
  ['a slot count of 0', (b) => Uint8Array.of(...b.slice(0, 5), 0, ...b.slice(6))],
  ['a slot count of 17', (b) => Uint8Array.of(...b.slice(0, 5), 17, ...b.slice(6))],
  ['an older version byte', (b) => Uint8Array.of(...b.slice(0, 4), 1, ...b.slice(5))],
];

describe('a live file that is structurally damaged or missing', () => {
  it.each(faults)('%s: the backup copy is made live, the damaged bytes kept', async (_fault, damage) => {
    const damaged = damage(good);
    if (damaged) fake.live.set('v1', damaged);
    else fake.live.delete('v1');
    fake.backup.set('v1', older);
    const read = await readDecodedVault(storage());
    expect(read.bytes).toEqual(older);
    expect(fake.live.get('v1')).toEqual(older);
    if (damaged) expect(fake.damaged.get('v1')).toEqual(damaged);
    expect(console.warn).toHaveBeenCalledWith(
      '[vault] live vault file failed to decode; restored from backup snapshot',
    );
  });

  it('without a backup copy fails with its own fault', async () => {
    fake.live.set('v1', good.slice(0, 40));
    fake.backup.delete('v1');
    await expect(readDecodedVault(storage())).rejects.toThrow('slot 0 truncated (payload overruns blob)');
  });
});

describe('a live file that is not damaged is never replaced', () => {
  it.each([
    [
      'a read error',
      () => fake.fail('storage_read_vault', 'read vault: Permission denied (os error 13)'),
      'unreadable',
    ],
    [
      'a newer version',
      () => fake.live.set('v1', Uint8Array.of(...good.slice(0, 4), 3, ...good.slice(5))),
      'newer-version',
    ],
  ])('%s is reported', async (_case, arrange, problem) => {
    fake.backup.set('v1', older);
    arrange();
    const before = fake.live.get('v1');
    const error = await readDecodedVault(storage()).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(VaultReadError);
    expect((error as VaultReadError).problem).toBe(problem);
    expect(fake.live.get('v1')).toBe(before);
    expect(fake.bridge.names()).not.toContain('storage_restore_vault_backup');
  });

  it('a missing file is recognised by the native not-found text', async () => {
    fake.live.delete('v1');
    fake.backup.delete('v1');
    const error = (await readDecodedVault(storage()).catch((e: unknown) => e)) as VaultReadError;
    expect([error.problem, error.message]).toEqual(['missing', `read vault: ${NOT_FOUND}`]);
  });
});
