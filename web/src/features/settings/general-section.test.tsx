import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionWrapper } from '../../components/testing/render';
import { seedVault, useEnglish } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { GeneralSection, keepUnlockedMinutes } from './general-section';

beforeAll(useEnglish);
let fake: NativeFake;
let autostart: boolean;
beforeEach(() => {
  fake = installNativeFake();
  autostart = false;
  fake.wrap('plugin:autostart|is_enabled', () => autostart);
  fake.wrap('plugin:autostart|enable', () => {
    throw new Error('The login items of this system cannot be changed.');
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

async function renderSection() {
  await seedVault(fake.platform, { id: 'v1' });
  const view = render(<GeneralSection />, { wrapper: sessionWrapper(fake.platform, { activeId: 'v1' }) });
  await screen.findByRole('region', { name: 'General' });
  return view;
}

describe('GeneralSection', () => {
  it.each([
    ['Timeout', 'Never', 'pref.autoLockMinutes', 0],
    ['Timeout', 'Immediate', 'pref.autoLockMinutes', -1],
    ['Timeout', '1 hour', 'pref.autoLockMinutes', 60],
    ['Clear after', '5 minutes', 'pref.clipboardClearSeconds', 300],
    ['Clear after', '1 minute', 'pref.clipboardClearSeconds', 60],
  ])('choosing %s "%s" stores %s = %i, and a new section shows it', async (label, option, key, stored) => {
    const view = await renderSection();
    const select = screen.getByLabelText(label) as HTMLSelectElement;
    const value = [...select.options].find((o) => o.textContent === option)!.value;
    fireEvent.change(select, { target: { value } });
    await waitFor(() => expect(fake.meta.get(key)).toBe(stored));
    view.unmount();
    await renderSection();
    await waitFor(() =>
      expect((screen.getByLabelText(label) as HTMLSelectElement).selectedOptions[0]!.textContent).toBe(option),
    );
  });

  it('the breach toggle stores its state', async () => {
    await renderSection();
    const toggle = screen.getByRole('button', { name: 'Toggle breach checks' });
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(toggle);
    await waitFor(() => expect(fake.meta.get('pref.breachCheckEnabled')).toBe(true));
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
  });

  it('a refused start at login shows the refusal and returns to off', async () => {
    await renderSection();
    const toggle = screen.getByRole('button', { name: 'Toggle start at login' });
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(toggle);
    await screen.findByText('The login items of this system cannot be changed.');
    expect(toggle.getAttribute('aria-pressed')).toBe('false');
  });

  it('a failing read of start at login leaves the toggle disabled', async () => {
    fake.wrap('plugin:autostart|is_enabled', () => {
      throw new Error('no session bus');
    });
    await renderSection();
    const toggle = screen.getByRole('button', { name: 'Toggle start at login' });
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(true));
  });

  it.each([
    ['  Work  ', 'Work'],
    ['', ''],
  ])('leaving the vault name %j stores %j', async (typed, stored) => {
    await renderSection();
    const field = screen.getByLabelText('Vault name');
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    await waitFor(() => {
      const registry = fake.meta.get('vault.registry') as { vaults: { id: string; label: string }[] };
      expect(registry.vaults.find((v) => v.id === 'v1')?.label).toBe(stored);
    });
  });

  it.each([
    [-1, 0],
    [0, -1],
    [15, 15],
  ])('auto-lock %i is handed to a keep-unlocked hook as %i', (minutes, handed) => {
    expect(keepUnlockedMinutes(minutes)).toBe(handed);
  });
});
