import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { bindVaultStorage } from './registry';
import { seedVault, useEnglish } from './testing/harness';
import { installNativeFake, type NativeFake } from './testing/native-fake';
import { exportKdbx, exportToApp, exportVault, vaultExportName } from './export';

beforeAll(useEnglish);

let fake: NativeFake;
afterEach(() => fake?.uninstall());

it('names the export after the UTC date', () => {
  expect(vaultExportName(new Date('2026-03-01T23:30:00-05:00'))).toBe('corvane-vault-2026-03-02.corvane');
});

describe('exportVault', () => {
  it('hands the live file to the save dialog', async () => {
    fake = installNativeFake();
    const bytes = await seedVault(fake.platform);
    const exportBytes = vi.spyOn(fake.platform.shell, 'exportBytes').mockResolvedValue('/saved.corvane');
    await exportVault(fake.platform, bindVaultStorage(fake.platform.storage, 'v1'), new Date('2026-01-02T00:00:00Z'));
    expect(exportBytes).toHaveBeenCalledWith('corvane-vault-2026-01-02.corvane', bytes, 'application/octet-stream');
  });

  it('fails without a way to save files', async () => {
    fake = installNativeFake();
    const shell = { ...fake.platform.shell, exportBytes: undefined } as never;
    await expect(exportVault({ shell }, bindVaultStorage(fake.platform.storage, 'v1'))).rejects.toThrow(
      "Export isn't available here.",
    );
  });
});

it.each([
  ['KeePass', () => exportKdbx(fake.platform, 'pw'), "KDBX export isn't available here."],
  ['to another app', () => exportToApp(), "Transferring to another app isn't available here."],
])('export %s ends in its message on the desktop', async (_case, run, text) => {
  fake = installNativeFake();
  await expect(run()).rejects.toThrow(text);
});
