import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionWrapper } from '../../components/testing/render';
import { seedVault, useEnglish } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { BackupsSection } from './BackupsSection';
import { backupTargetsKey, type BackupTarget } from './targets';

beforeAll(useEnglish);
let fake: NativeFake;
let autostart: boolean;
beforeEach(() => {
  fake = installNativeFake();
  autostart = false;
  fake.wrap('plugin:autostart|is_enabled', () => autostart);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
});

const target = (over: Partial<BackupTarget> = {}): BackupTarget => ({
  id: 't1',
  providerId: 's3',
  provider: 's3',
  endpoint: 'https://s3.example',
  region: 'us-east-1',
  bucket: 'my-bucket',
  frequency: 'daily',
  keep: 30,
  creds: { wrap: 'os' },
  ...over,
});

async function renderSection(targets: BackupTarget[], vaults = ['v1']) {
  for (const id of vaults) await seedVault(fake.platform, { id });
  if (targets.length) fake.meta.set(backupTargetsKey('v1'), targets);
  render(<BackupsSection />, { wrapper: sessionWrapper(fake.platform, { activeId: 'v1' }) });
  return screen.findByRole('region', { name: 'Cloud backups' });
}

describe('BackupsSection', () => {
  it('a daily target that failed twice, the last 10 minutes ago, shows its error and the next attempt in 20 minutes', async () => {
    const now = Date.now();
    const section = await renderSection([
      target({ lastError: 'S3 PUT failed (403)', failures: 2, failedAt: now - 10 * 60_000 }),
    ]);
    const row = await within(section).findByRole('listitem', { name: 'Other S3-compatible' });
    expect(row.textContent).toContain('Failed: S3 PUT failed (403)');
    expect(row.textContent).toContain('Next attempt in 20 minutes');
  });

  it('a target whose sealed secrets belong to another vault says so', async () => {
    const section = await renderSection([target({ lastError: 'backup/foreign-creds', frequency: 'off' })]);
    const row = await within(section).findByRole('listitem', { name: 'Other S3-compatible' });
    expect(row.textContent).toContain('Its credentials were entered in another vault');
    expect(row.textContent).not.toContain('Next attempt');
  });

  it('one vault: no folder line and no multi-vault note; two vaults: both', async () => {
    let section = await renderSection([target()]);
    await within(section).findByRole('listitem', { name: 'Other S3-compatible' });
    expect(section.textContent).not.toContain("This vault's folder");
    expect(section.textContent).not.toContain('These destinations belong');
    cleanup();
    fake.uninstall();
    fake = installNativeFake();
    fake.wrap('plugin:autostart|is_enabled', () => autostart);
    section = await renderSection([target({ prefix: 'backups' })], ['v1', 'v2']);
    await within(section).findByText("This vault's folder: backups");
    expect(section.textContent).toContain('These destinations belong');
  });

  it.each([
    ['start at login already on', true, 'daily', false],
    ['every target off', false, 'off', false],
    ['off and a scheduled target', false, 'daily', true],
  ] as const)('with %s the prompt shows: %s', async (_, on, frequency, shown) => {
    autostart = on;
    const section = await renderSection([target({ frequency })]);
    await within(section).findByRole('listitem', { name: 'Other S3-compatible' });
    await waitFor(() => expect(within(section).queryByRole('button', { name: 'Start at login' }) !== null).toBe(shown));
  });

  it('the Dropbox preset offers only a disabled "Coming soon"', async () => {
    const section = await renderSection([]);
    fireEvent.click(await within(section).findByRole('button', { name: /Dropbox/ }));
    const dialog = await screen.findByRole('dialog');
    expect((within(dialog).getByRole('button', { name: 'Coming soon' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('editing: only an access key id disables Save; clearing it keeps the saved secrets', async () => {
    const section = await renderSection([target()]);
    const row = await within(section).findByRole('listitem', { name: 'Other S3-compatible' });
    fireEvent.click(within(row).getByRole('button', { name: 'Edit' }));
    const dialog = await screen.findByRole('dialog');
    const save = within(dialog).getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    fireEvent.change(within(dialog).getByLabelText('Access key ID'), { target: { value: 'AK' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('Access key ID'), { target: { value: '' } });
    fireEvent.change(within(dialog).getByLabelText('Bucket'), { target: { value: 'other-bucket' } });
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const [saved] = fake.meta.get(backupTargetsKey('v1')) as BackupTarget[];
    expect(saved).toMatchObject({ bucket: 'other-bucket', creds: { wrap: 'os' } });
  });

  it('"Remove" drops the target and its keychain item at once', async () => {
    const section = await renderSection([
      target(),
      target({ id: 't2', providerId: 'webdav', provider: 'webdav', serverUrl: 'https://dav.example' }),
    ]);
    const row = await within(section).findByRole('listitem', { name: 'Other S3-compatible' });
    fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    await waitFor(() =>
      expect((fake.meta.get(backupTargetsKey('v1')) as BackupTarget[]).map((t) => t.id)).toEqual(['t2']),
    );
    expect(fake.removedCreds).toContain('v1:t1');
  });
});
