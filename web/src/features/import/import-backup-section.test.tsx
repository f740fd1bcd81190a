import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { renderScreen } from '../../components/testing/render';
import { seedVault } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { useVault } from '../../session/VaultProvider';
import { ImportBackupSection } from './import-backup-section';

let fake: NativeFake;
afterEach(() => {
  cleanup();
  fake.uninstall();
});

/** The settings open only on an unlocked vault. */
function Unlocked() {
  const { ready, unlock } = useVault();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (ready) void unlock('pw').then(() => setOpen(true));
  }, [ready, unlock]);
  return open ? <ImportBackupSection /> : null;
}

async function show() {
  fake = installNativeFake();
  const stored = await seedVault(fake.platform);
  await renderScreen(<Unlocked />, { platform: fake.platform, session: true });
  await screen.findByRole('heading', { name: 'Import & backup' }, { timeout: 10_000 });
  return stored;
}

const exports = () => fake.bridge.calls.filter((c) => c.cmd === 'shell_export_bytes');
const exportButton = () => screen.getByRole('button', { name: 'Export an encrypted backup' }) as HTMLButtonElement;

describe('the vault export', () => {
  it('says nothing when the save dialog is cancelled', async () => {
    await show();
    fireEvent.click(exportButton());
    await waitFor(() => expect(fake.bridge.calls.some((c) => c.cmd === 'plugin:dialog|save')).toBe(true));
    await waitFor(() => expect(exportButton().disabled).toBe(false));
    expect(exports()).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText(/^Backup saved as/)).toBeNull();
  });

  it('writes the stored file, named by the date in UTC, to the chosen path', async () => {
    const stored = await show();
    const asked: unknown[] = [];
    fake.wrap('plugin:dialog|save', (args) => {
      asked.push(args.defaultPath);
      return '/home/ann/backup.corvane';
    });
    fireEvent.click(exportButton());
    await waitFor(() => expect(exports()).toHaveLength(1));
    expect(asked[0]).toMatch(/^corvane-vault-\d{4}-\d{2}-\d{2}\.corvane$/);
    expect(exports()[0]!.args).toEqual({ path: '/home/ann/backup.corvane', bytes: Array.from(stored) });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(await screen.findByText('Backup saved as backup.corvane.')).toBeTruthy();
  });

  it('shows a failed write with its text', async () => {
    await show();
    fake.wrap('plugin:dialog|save', () => '/nowhere/backup.corvane');
    fake.fail('shell_export_bytes', 'export bytes: No such file or directory');
    fireEvent.click(exportButton());
    expect((await screen.findByRole('alert')).textContent).toBe('export bytes: No such file or directory');
    expect(screen.queryByText(/^Backup saved as/)).toBeNull();
  });
});
