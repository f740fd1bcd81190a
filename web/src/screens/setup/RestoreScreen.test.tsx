import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderScreen } from '../../components/testing/render';
import {
  decodeVaultBlob,
  emptyEntriesPayload,
  getPasswordSlot,
  sealNewVault,
  type WebauthnSlot,
} from '../../core/vault';
import { unwrapArgs } from '../../session/slot-args';
import { seedVault } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { MAX_BACKUP_BYTES, RestoreScreen } from './RestoreScreen';

let fake: NativeFake;

afterEach(() => {
  cleanup();
  fake.uninstall();
});

/** A backup's bytes, made on a separate fake so that nothing of it is registered here. */
async function backupBytes(password = 'backup pw'): Promise<Uint8Array> {
  const other = installNativeFake();
  const bytes = await seedVault(other.platform, { id: 'elsewhere', password, register: false });
  other.uninstall();
  return bytes;
}

async function securityKeyOnlyBackup(): Promise<Uint8Array> {
  const other = installNativeFake();
  const { crypto } = other.platform;
  await crypto.generateVek();
  const fill = (n: number, v: number) => new Uint8Array(n).fill(v);
  const slot: WebauthnSlot = {
    kind: 2,
    slotId: fill(16, 1),
    credentialId: fill(20, 2),
    salt: fill(32, 3),
    verifier: fill(32, 4),
    wrapIv: fill(12, 5),
    wrappedVek: fill(48, 6),
  };
  const bytes = await sealNewVault(crypto, [slot], emptyEntriesPayload());
  other.uninstall();
  return bytes;
}

async function show(setup: (f: NativeFake) => Promise<unknown> = async () => {}, embedded = true) {
  const backup = await backupBytes();
  fake = installNativeFake();
  await setup(fake);
  const onRestored = vi.fn();
  const onClose = vi.fn();
  await renderScreen(
    embedded ? (
      <RestoreScreen embedded onRestored={onRestored} onClose={onClose} />
    ) : (
      <RestoreScreen onClose={onClose} />
    ),
    { platform: fake.platform, session: true },
  );
  return { backup, onRestored, onClose };
}

function pick(bytes: Uint8Array | string | DOMException, name = 'backup.corvane', size?: number) {
  const file = new File([bytes instanceof DOMException ? '' : (bytes as BlobPart)], name);
  if (size !== undefined) Object.defineProperty(file, 'size', { value: size });
  const read = vi.spyOn(file, 'arrayBuffer');
  if (bytes instanceof DOMException) read.mockRejectedValue(bytes);
  fireEvent.change(screen.getByLabelText(/Choose a \.corvane file/), { target: { files: [file] } });
  return read;
}

const restoreButton = () => screen.getByRole('button', { name: 'Restore vault' }) as HTMLButtonElement;

async function enterPassword(password: string) {
  fireEvent.change(await screen.findByLabelText("Backup's master password"), { target: { value: password } });
  await waitFor(() => expect(restoreButton().disabled).toBe(false));
  fireEvent.click(restoreButton());
}

describe('choosing a file', () => {
  it('refuses a file over 100 MiB before reading it', async () => {
    await show();
    const read = pick('x', 'huge.corvane', MAX_BACKUP_BYTES + 1);
    expect(await screen.findByText('This file is too large to be a Corvane backup.')).toBeTruthy();
    expect(read).not.toHaveBeenCalled();
  });

  it.each([
    [
      'a file that is not a vault',
      async () => new TextEncoder().encode('hello'),
      "That doesn't look like a Corvane backup (.corvane) file.",
    ],
    [
      'a vault with only a security-key slot',
      securityKeyOnlyBackup,
      "This backup has no master password, so it can't be restored here.",
    ],
    [
      // Gone or unreadable since it was chosen: the web view's own error text is not shown.
      'a file the web view cannot read',
      async () => new DOMException('The requested file could not be read.', 'NotReadableError'),
      "That doesn't look like a Corvane backup (.corvane) file.",
    ],
  ])('refuses %s', async (_case, bytes, error) => {
    const file = await bytes();
    await show();
    pick(file);
    expect(await screen.findByText(error)).toBeTruthy();
    expect(screen.queryByLabelText("Backup's master password")).toBeNull();
  });

  it('offers the file by name, and "Choose another file" goes back to the picker', async () => {
    const { backup } = await show();
    pick(backup, 'mine.corvane');
    expect(await screen.findByText('mine.corvane')).toBeTruthy();
    expect(screen.getByText(/as the vault on this device/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Choose another file' }));
    expect(screen.getByLabelText(/Choose a \.corvane file/)).toBeTruthy();
  });
});

describe('restoring', () => {
  it('as the only vault: checks the password, then writes, resets sync and opens it', async () => {
    const { backup, onRestored } = await show(async (f) => {
      f.secure.set('sync.deviceKeypair', '{"privateKey":"a","publicKey":"b"}');
    });
    pick(backup);
    await enterPassword('wrong');
    expect(await screen.findByText('Incorrect master password for this backup.')).toBeTruthy();
    expect(fake.live.size).toBe(0);
    expect(fake.meta.get('vault.registry')).toBeUndefined();

    await enterPassword('backup pw');
    await waitFor(() => expect(onRestored).toHaveBeenCalledWith(false));
    const [id] = [...fake.live.keys()];
    expect(fake.live.get(id!)).toEqual(backup);
    expect(fake.meta.get('active-vault')).toBe(id);
    expect(fake.vek()).not.toBeNull();
    expect(fake.secure.has('sync.deviceKeypair')).toBe(false);
  });

  it.each([
    ['locked', false],
    ['open', true],
  ])(
    'next to an existing vault (%s): a new named record and file, the active vault from now on, locked',
    async (_case, open) => {
      const { backup, onRestored } = await show(async (f) => {
        const bytes = await seedVault(f.platform, { id: 'v1' });
        await f.platform.storage.setMeta('active-vault', 'v1');
        // Open, as when the restore is started from the settings of an unlocked vault.
        if (open) {
          const slot = getPasswordSlot(decodeVaultBlob(bytes))!;
          expect(await f.platform.crypto.unwrapVekPassword(unwrapArgs(slot, 'pw'))).toBe(true);
        }
      });
      pick(backup);
      expect(await screen.findByText(/as a new vault and switch to it\. Your other vaults are locked/)).toBeTruthy();
      fireEvent.change(screen.getByLabelText('Vault name'), { target: { value: '  Old laptop  ' } });
      await enterPassword('backup pw');
      await waitFor(() => expect(onRestored).toHaveBeenCalledWith(true));
      const registry = fake.meta.get('vault.registry') as { vaults: Array<{ id: string; label: string }> };
      expect(registry.vaults.map((v) => v.label)).toEqual(['', 'Old laptop']);
      const restored = registry.vaults[1]!.id;
      expect(fake.live.get(restored)).toEqual(backup);
      expect(fake.meta.get('active-vault')).toBe(restored);
      // Neither vault's key is held: the restored one waits on its unlock screen.
      expect(fake.vek()).toBeNull();
    },
  );

  it('next to an existing vault: a failure after the record leaves the registry and the active vault as they were', async () => {
    const { backup, onRestored } = await show(async (f) => {
      await seedVault(f.platform, { id: 'v1' });
      await f.platform.storage.setMeta('active-vault', 'v1');
    });
    pick(backup);
    await screen.findByLabelText('Vault name');
    // The registry is written once the record is made; the active vault is stored after it.
    fake.fail('storage_set_meta', 'write meta: No space left on device (os error 28)', (a) => a.key === 'active-vault');
    await enterPassword('backup pw');
    expect(await screen.findByText('Corvane could not save: the disk is full.')).toBeTruthy();
    expect(onRestored).not.toHaveBeenCalled();
    expect([...fake.live.keys()]).toEqual(['v1']);
    expect((fake.meta.get('vault.registry') as { vaults: Array<{ id: string }> }).vaults.map((v) => v.id)).toEqual([
      'v1',
    ]);
    expect(fake.meta.get('active-vault')).toBe('v1');
  });

  it('removes the record and the file again when opening the restored vault fails', async () => {
    const { backup, onRestored } = await show();
    pick(backup);
    fake.wrap('crypto_unwrap_vek_password', () => {
      throw new Error('argon2 hash: out of memory');
    });
    await enterPassword('backup pw');
    expect(await screen.findByText('argon2 hash: out of memory')).toBeTruthy();
    expect(onRestored).not.toHaveBeenCalled();
    expect(fake.live.size).toBe(0);
    expect((fake.meta.get('vault.registry') as { vaults: unknown[] }).vaults).toEqual([]);
  });

  it('never goes on when it cannot tell whether a vault exists', async () => {
    const { backup } = await show(async (f) => {
      f.fail('storage_has_vault', 'list vaults: Permission denied (os error 13)');
    });
    pick(backup);
    fireEvent.change(await screen.findByLabelText("Backup's master password"), { target: { value: 'backup pw' } });
    expect(screen.getByText('list vaults: Permission denied (os error 13)')).toBeTruthy();
    expect(restoreButton().disabled).toBe(true);
  });

  it('standalone, next to an existing vault: the done card says the restored vault is now the active one', async () => {
    const { backup, onClose } = await show(async (f) => {
      await seedVault(f.platform, { id: 'v1' });
      await f.platform.storage.setMeta('active-vault', 'v1');
    }, false);
    pick(backup);
    await enterPassword('backup pw');
    expect(await screen.findByRole('heading', { name: 'Vault added' })).toBeTruthy();
    expect(
      screen.getByText(
        'Your backup was added as a new vault, which is now the active vault. Unlock it with its master password.',
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('standalone, shows the done card whose "Done" closes the screen', async () => {
    const { backup, onClose } = await show(async () => {}, false);
    expect(screen.getByRole('heading', { name: 'Restore a backup' })).toBeTruthy();
    pick(backup);
    await enterPassword('backup pw');
    expect(await screen.findByRole('heading', { name: 'Vault restored' })).toBeTruthy();
    expect(screen.getByText('Your backup is now the vault on this device.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
