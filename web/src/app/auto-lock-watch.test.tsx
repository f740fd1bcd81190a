import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitNativeEvent } from '../platform/testing/fakeBridge';
import { login } from '../session/testing/harness';
import type { NativeFake } from '../session/testing/native-fake';
import { renderUnlockedApp, useAppScreenEachTest } from './testing/app-screen';

const MINUTE = 60_000;

/** The whole app, unlocked, with the stored preference; timers faked but still moving for the page's own waits. */
async function unlockedWith(minutes: number): Promise<NativeFake> {
  return renderUnlockedApp([login('mail')], async (fake) => fake.meta.set('pref.autoLockMinutes', minutes));
}

const passMinutes = (minutes: number) => act(async () => void vi.advanceTimersByTime(minutes * MINUTE));
const lockButton = () => screen.queryByRole('button', { name: 'Lock vault' });
const unlockScreen = () => screen.findByRole('button', { name: 'Unlock Vault' });

describe('auto-lock in the main page', () => {
  useAppScreenEachTest();
  let hidden = false;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], shouldAdvanceTime: true });
    hidden = false;
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([5, 15])('with %i minutes the open vault locks after that long without input', async (minutes) => {
    const fake = await unlockedWith(minutes);
    await waitFor(() => expect(fake.index.entries).toHaveLength(1));
    await passMinutes(minutes - 1);
    expect(lockButton()).not.toBeNull();
    await passMinutes(1);
    await unlockScreen();
    // Locked like the lock button locks: the key and the quick-search index are gone, the panel is hidden.
    expect(fake.vek()).toBeNull();
    await waitFor(() => expect(fake.index.entries).toBeNull());
    expect(fake.bridge.names()).toContain('spotlight_hide');
  });

  it.each([
    ['"Immediate"', -1],
    ['"Never"', 0],
  ])('%s sets no timer', async (_choice, minutes) => {
    const fake = await unlockedWith(minutes);
    const before = fake.bridge.names().length;
    await passMinutes(24 * 60);
    expect(lockButton()).not.toBeNull();
    expect(fake.bridge.names().slice(before)).not.toContain('crypto_lock');
  });

  it('input in the main window starts the period again', async () => {
    await unlockedWith(5);
    await passMinutes(4);
    fireEvent.keyDown(window, { key: 'a' });
    await passMinutes(4);
    fireEvent.wheel(window);
    await passMinutes(4);
    expect(lockButton()).not.toBeNull();
    await passMinutes(1);
    await unlockScreen();
  });

  it('"Immediate" locks as soon as the page is hidden', async () => {
    await unlockedWith(-1);
    hidden = true;
    await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
    await unlockScreen();
  });

  it('a change of the preference applies at once', async () => {
    // The settings screen measures its tabs; jsdom has no layout to observe.
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    await unlockedWith(0);
    await act(async () => void emitNativeEvent('navigate', { href: '/settings?tab=general' }));
    const select = (await screen.findByLabelText('Timeout', undefined, { timeout: 10_000 })) as HTMLSelectElement;
    await passMinutes(30);
    const five = [...select.options].find((o) => o.textContent === '5 minutes')!.value;
    fireEvent.change(select, { target: { value: five } });
    await passMinutes(4);
    expect(lockButton()).not.toBeNull();
    await passMinutes(1);
    await unlockScreen();
  });

  it('runs no timer while locked', async () => {
    const fake = await unlockedWith(5);
    fireEvent.click(lockButton()!);
    await unlockScreen();
    const before = fake.bridge.names().length;
    await passMinutes(60);
    expect(fake.bridge.names().slice(before)).not.toContain('crypto_lock');
    expect(vi.getTimerCount()).toBe(0);
  });
});
