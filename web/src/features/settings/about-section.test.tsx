import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerFeatureFlagsDialog } from '../../core/flags/flags';
import type { PlatformUpdates } from '../../platform/types';
import { renderScreen } from '../../components/testing/render';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { AboutSection, UpdatesSection } from './about-section';

let fake: NativeFake;
beforeEach(() => {
  fake = installNativeFake();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  fake.uninstall();
});

/** An updater whose answers the test hands out; progress listeners are kept so the test can report progress. */
function updaterOf(check: PlatformUpdates['check'], install: PlatformUpdates['install'] = async () => {}) {
  const listeners = new Set<(p: number | null | undefined) => void>();
  let current: number | null | undefined;
  const updates: PlatformUpdates = {
    check,
    install,
    onProgress(callback) {
      listeners.add(callback);
      callback(current);
      return () => listeners.delete(callback);
    },
  };
  Object.defineProperty(fake.platform.shell, 'updates', { get: () => updates, configurable: true });
  return {
    report(p: number | null | undefined) {
      current = p;
      act(() => listeners.forEach((l) => l(p)));
    },
  };
}

describe('UpdatesSection', () => {
  it('a check that finds nothing says so, and the next check clears it while it runs', async () => {
    let answer!: (v: null) => void;
    updaterOf(() => new Promise((resolve) => (answer = resolve)));
    await renderScreen(<UpdatesSection />, { platform: fake.platform });
    fireEvent.click(screen.getByRole('button', { name: 'Check' }));
    expect((screen.getByRole('button', { name: 'Checking…' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer(null));
    await screen.findByText('Corvane is up to date.');
    fireEvent.click(screen.getByRole('button', { name: 'Check' }));
    expect(screen.queryByText('Corvane is up to date.')).toBeNull();
  });

  it('offers a found version with its notes, shows whole percentages, then unknown length', async () => {
    const updater = updaterOf(async () => ({ version: '0.11.0', notes: 'Faster\nSmaller' }));
    await renderScreen(<UpdatesSection />, { platform: fake.platform });
    fireEvent.click(screen.getByRole('button', { name: 'Check' }));
    await screen.findByText('Version 0.11.0 is available');
    expect(screen.getByText(/Faster/).textContent).toBe('Faster\nSmaller');
    updater.report(0.426);
    expect((screen.getByRole('button', { name: 'Downloading 43%' }) as HTMLButtonElement).disabled).toBe(true);
    updater.report(null);
    screen.getByRole('button', { name: 'Downloading…' });
    screen.getByText('Corvane restarts by itself once this finishes.');
  });

  it('a failed install shows the failure and offers the update again', async () => {
    updaterOf(
      async () => ({ version: '0.11.0' }),
      async () => {
        throw new Error('signature does not verify');
      },
    );
    await renderScreen(<UpdatesSection />, { platform: fake.platform });
    fireEvent.click(screen.getByRole('button', { name: 'Check' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Update and restart' }));
    await screen.findByText('Update failed: signature does not verify');
    expect((screen.getByRole('button', { name: 'Update and restart' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('without a self-updater, shows the package-manager text and no button', async () => {
    Object.defineProperty(fake.platform.shell, 'updates', { get: () => undefined, configurable: true });
    fake.platform.shell.updatesManagedExternally = () => true;
    await renderScreen(<UpdatesSection />, { platform: fake.platform });
    screen.getByText(/kept up to date by your system's package manager/);
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('AboutSection', () => {
  it.each([
    ['seven quick clicks open the flags dialog', [0, 500, 500, 500, 500, 500, 500], 1],
    ['a pause of more than 3 s starts the count again', [0, 500, 500, 500, 500, 500, 3_001], 0],
    ['fourteen quick clicks open it twice', Array(14).fill(100) as number[], 2],
  ])('%s', async (_name, gaps, opened) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const open = vi.fn();
    const unregister = registerFeatureFlagsDialog(open);
    await renderScreen(<AboutSection />, { platform: fake.platform });
    const version = screen.getByRole('button', { name: fake.platform.shell.version });
    for (const gap of gaps) {
      vi.advanceTimersByTime(gap);
      fireEvent.click(version);
    }
    await waitFor(() => expect(open).toHaveBeenCalledTimes(opened));
    unregister();
  });
});
