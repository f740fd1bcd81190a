import { afterEach, describe, expect, it, vi } from 'vitest';
import { hideOnCtrlShortcuts, syncTrayTheme } from './desktop-conveniences';
import { installFakeBridge } from './testing/fakeBridge';

const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15';

afterEach(() => {
  delete window.__corvaneHost;
  document.documentElement.className = '';
  vi.useRealTimers();
});

function press(init: KeyboardEventInit) {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(e);
  return e;
}

describe('hideOnCtrlShortcuts', () => {
  it.each<[string, KeyboardEventInit, string | null]>([
    ['Ctrl+W hides to the tray', { key: 'w', ctrlKey: true }, 'hide_to_tray'],
    ['Ctrl+Q quits', { key: 'q', ctrlKey: true }, 'quit_app'],
    ['Caps Lock does not matter', { key: 'Q', ctrlKey: true }, 'quit_app'],
    ['Ctrl+Shift+Q is not Ctrl+Q', { key: 'Q', ctrlKey: true, shiftKey: true }, null],
    ['Ctrl+Alt+W is left alone', { key: 'w', ctrlKey: true, altKey: true }, null],
    ['Meta+Q is left alone', { key: 'q', metaKey: true }, null],
    ['plain q is typing', { key: 'q' }, null],
    ['Ctrl+E is not ours', { key: 'e', ctrlKey: true }, null],
  ])('%s', async (_case, init, command) => {
    const bridge = installFakeBridge({ hide_to_tray: null, quit_app: null });
    const stop = hideOnCtrlShortcuts(LINUX);
    const e = press(init);
    stop();
    await Promise.resolve();
    expect(bridge.names()).toEqual(command ? [command] : []);
    expect(e.defaultPrevented).toBe(command !== null);
  });

  it('does nothing on macOS, and a failing command is ignored', async () => {
    const bridge = installFakeBridge({
      quit_app: () => {
        throw new Error('no');
      },
    });
    const mac = hideOnCtrlShortcuts(MAC);
    expect(press({ key: 'q', ctrlKey: true }).defaultPrevented).toBe(false);
    mac();
    const stop = hideOnCtrlShortcuts(LINUX);
    press({ key: 'q', ctrlKey: true });
    stop();
    await vi.waitFor(() => expect(bridge.names()).toEqual(['quit_app']));
  });
});

describe('syncTrayTheme', () => {
  it('sends the dark flag once at start and after changes settle, only when it differs', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge({ tray_theme: null });
    const root = document.documentElement;
    const stop = syncTrayTheme(LINUX, root);
    await vi.advanceTimersByTimeAsync(250);
    expect(bridge.calls).toEqual([{ cmd: 'tray_theme', args: { dark: false } }]);

    // Flapping within the delay: one message with the final state.
    root.classList.add('dark');
    await vi.advanceTimersByTimeAsync(100);
    root.classList.remove('dark');
    await vi.advanceTimersByTimeAsync(100);
    root.classList.add('dark');
    await vi.advanceTimersByTimeAsync(249);
    expect(bridge.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'tray_theme', args: { dark: true } });

    // Another class change that keeps the theme sends nothing.
    root.classList.add('theme-ready');
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.calls).toHaveLength(2);

    stop();
    root.classList.remove('dark');
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.calls).toHaveLength(2);
  });

  it('does nothing on macOS', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge({ tray_theme: null });
    syncTrayTheme(MAC)();
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.calls).toEqual([]);
  });
});
