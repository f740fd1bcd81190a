// Settings → General's start-at-login switch and the backups' prompt show one state: a change in either shows in
// the other at once, with no new read of the system's state.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { sessionWrapper } from '../../components/testing/render';
import { BackupsSection } from '../../features/backups';
import { backupTargetsKey } from '../../features/backups/targets';
import { GeneralSection } from '../../features/settings/general-section';
import { seedVault, useEnglish } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';

beforeAll(useEnglish);
let fake: NativeFake;
let autostart: boolean;
let reads: number;
beforeEach(() => {
  fake = installNativeFake();
  autostart = false;
  reads = 0;
  fake.wrap('plugin:autostart|is_enabled', () => {
    reads++;
    return autostart;
  });
  fake.wrap('plugin:autostart|enable', () => {
    autostart = true;
  });
  fake.wrap('plugin:autostart|disable', () => {
    autostart = false;
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  fake.uninstall();
});

async function renderBoth() {
  await seedVault(fake.platform, { id: 'v1' });
  fake.meta.set(backupTargetsKey('v1'), [
    {
      id: 't1',
      providerId: 's3',
      provider: 's3',
      endpoint: 'https://s3.example',
      region: 'us-east-1',
      bucket: 'my-bucket',
      frequency: 'daily',
      keep: 30,
      creds: { wrap: 'os' },
    },
  ]);
  render(
    <>
      <GeneralSection />
      <BackupsSection />
    </>,
    { wrapper: sessionWrapper(fake.platform, { activeId: 'v1' }) },
  );
  const backups = await screen.findByRole('region', { name: 'Cloud backups' });
  const toggle = await screen.findByRole('button', { name: 'Toggle start at login' });
  await within(backups).findByRole('button', { name: 'Start at login' });
  await waitFor(() => expect(reads).toBe(2));
  return { backups, toggle };
}

const on = (toggle: HTMLElement) => toggle.getAttribute('aria-pressed') ?? toggle.getAttribute('aria-checked');

it('turning start at login on from the prompt shows in Settings → General, and off again brings the prompt back', async () => {
  const { backups, toggle } = await renderBoth();
  expect(on(toggle)).toBe('false');
  fireEvent.click(within(backups).getByRole('button', { name: 'Start at login' }));
  await waitFor(() => expect(on(toggle)).toBe('true'));
  expect(within(backups).queryByRole('button', { name: 'Start at login' })).toBeNull();

  fireEvent.click(toggle);
  await within(backups).findByRole('button', { name: 'Start at login' });
  expect(on(toggle)).toBe('false');
  expect(autostart).toBe(false);
});

it('turning it on in Settings → General takes the prompt away', async () => {
  const { backups, toggle } = await renderBoth();
  fireEvent.click(toggle);
  await waitFor(() => expect(within(backups).queryByRole('button', { name: 'Start at login' })).toBeNull());
  expect(on(toggle)).toBe('true');
  expect(autostart).toBe(true);
});
