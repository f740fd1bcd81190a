import { act, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitNativeEvent } from '../platform/testing/fakeBridge';
import { MAIN_WINDOW_HIDDEN_EVENT, startAutoLock } from './auto-lock';
import { mountSession, seedVault, useEnglish } from './testing/harness';
import { installNativeFake, type NativeFake } from './testing/native-fake';

const MINUTE = 60_000;

describe('startAutoLock', () => {
  let stop: () => void = () => {};
  let lock: ReturnType<typeof vi.fn>;
  let hidden = false;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    lock = vi.fn();
    hidden = false;
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  it('locks after the period without input, once', () => {
    stop = startAutoLock(15, lock);
    vi.advanceTimersByTime(15 * MINUTE - 1);
    expect(lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(60 * MINUTE);
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a key in this window', () => window.dispatchEvent(new KeyboardEvent('keydown'))],
    ['a pointer in this window', () => window.dispatchEvent(new Event('pointermove'))],
    ['the wheel in this window', () => window.dispatchEvent(new Event('wheel'))],
    ['a touch in this window', () => window.dispatchEvent(new Event('touchstart'))],
  ])('%s starts the period again', (_case, input) => {
    stop = startAutoLock(5, lock);
    vi.advanceTimersByTime(4 * MINUTE);
    input();
    vi.advanceTimersByTime(4 * MINUTE);
    expect(lock).not.toHaveBeenCalled();
    vi.advanceTimersByTime(MINUTE);
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it('never locks with 0', () => {
    stop = startAutoLock(0, lock);
    emitNativeEvent(MAIN_WINDOW_HIDDEN_EVENT, null);
    vi.advanceTimersByTime(24 * 60 * MINUTE);
    expect(lock).not.toHaveBeenCalled();
  });

  it('"Immediate" locks when the main window is hidden, not on a timer', () => {
    stop = startAutoLock(-1, lock);
    vi.advanceTimersByTime(24 * 60 * MINUTE);
    expect(lock).not.toHaveBeenCalled();
    emitNativeEvent(MAIN_WINDOW_HIDDEN_EVENT, null);
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it('"Immediate" also locks when the page becomes hidden', () => {
    stop = startAutoLock(-1, lock);
    hidden = true;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(lock).toHaveBeenCalledTimes(1);
  });

  it('stops listening when stopped', () => {
    startAutoLock(-1, lock)();
    startAutoLock(1, lock)();
    emitNativeEvent(MAIN_WINDOW_HIDDEN_EVENT, null);
    vi.advanceTimersByTime(10 * MINUTE);
    expect(lock).not.toHaveBeenCalled();
  });
});

describe('in the main page', () => {
  let fake: NativeFake;
  beforeAll(useEnglish);
  beforeEach(() => {
    fake = installNativeFake();
  });
  afterEach(() => fake.uninstall());

  it('locks the open vault by the preference, and not as if asked for by the user', async () => {
    await seedVault(fake.platform);
    fake.meta.set('pref.autoLockMinutes', -1);
    const { result } = await mountSession(fake.platform, { withPrefs: true });
    await waitFor(() => expect(result.current.prefs!.loaded).toBe(true));
    await act(() => result.current.vault.unlock('pw'));
    await act(async () => emitNativeEvent(MAIN_WINDOW_HIDDEN_EVENT, null));
    await waitFor(() => expect(result.current.vault.isLocked).toBe(true));
    expect(result.current.vault.lockedByUser).toBe(false);
    expect(fake.vek()).toBeNull();
  });

  it('does nothing while locked', async () => {
    await seedVault(fake.platform);
    fake.meta.set('pref.autoLockMinutes', -1);
    const { result } = await mountSession(fake.platform, { withPrefs: true });
    await waitFor(() => expect(result.current.prefs!.loaded).toBe(true));
    const before = fake.bridge.calls.length;
    await act(async () => emitNativeEvent(MAIN_WINDOW_HIDDEN_EVENT, null));
    expect(fake.bridge.names().slice(before)).not.toContain('crypto_lock');
  });
});
