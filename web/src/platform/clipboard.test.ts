import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createClipboard } from './clipboard';

// The system clipboard, as far as the page can see it through the shell's plugin.
function fakeClipboard() {
  const state = { text: null as string | null, clears: 0 };
  const plugin = {
    writeText: vi.fn(async (text: string) => {
      state.text = text;
    }),
    readText: vi.fn(async () => state.text),
    clear: vi.fn(async () => {
      state.clears += 1;
      state.text = null;
    }),
  };
  return { state, plugin };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the timed clear', () => {
  it('clears 30 s after a copy, not before, and writes the text without a label', async () => {
    const { state, plugin } = fakeClipboard();
    await createClipboard(plugin).copy('s3cret');
    expect(plugin.writeText.mock.calls).toEqual([['s3cret']]);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(state).toEqual({ text: 's3cret', clears: 0 });
    await vi.advanceTimersByTimeAsync(1);
    expect(state).toEqual({ text: null, clears: 1 });
  });

  it('clears once, 30 s after the second of two copies 10 s apart', async () => {
    const { state, plugin } = fakeClipboard();
    const clipboard = createClipboard(plugin);
    await clipboard.copy('first');
    await vi.advanceTimersByTimeAsync(10_000);
    await clipboard.copy('second');
    await vi.advanceTimersByTimeAsync(29_999);
    expect(state.clears).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(state.clears).toBe(1);
  });

  it.each([
    ['something else the user copied', 'their own text'],
    ['nothing that is text (an image, or empty)', null],
  ])('leaves the clipboard alone when it holds %s', async (_case, meanwhile) => {
    const { state, plugin } = fakeClipboard();
    await createClipboard(plugin).copy('s3cret');
    state.text = meanwhile;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(plugin.clear).not.toHaveBeenCalled();
    expect(state.text).toBe(meanwhile);
  });

  it('rejects a failed copy and leaves the pending clear as it was', async () => {
    const { state, plugin } = fakeClipboard();
    const clipboard = createClipboard(plugin);
    await clipboard.copy('first');
    await vi.advanceTimersByTimeAsync(20_000);
    plugin.writeText.mockRejectedValueOnce(new Error('clipboard unavailable'));
    await expect(clipboard.copy('second')).rejects.toThrow('clipboard unavailable');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(state).toEqual({ text: null, clears: 1 });
  });

  it.each([
    ['the clear', 'clear'],
    ['reading the clipboard', 'readText'],
  ] as const)('ignores a failure of %s', async (_case, failing) => {
    const { plugin } = fakeClipboard();
    plugin[failing].mockRejectedValue(new Error('Command plugin:clipboard|x not found'));
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      await createClipboard(plugin).copy('s3cret');
      await vi.advanceTimersByTimeAsync(30_000);
      await vi.runAllTimersAsync();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
    expect(plugin[failing]).toHaveBeenCalledOnce();
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe('the delay', () => {
  it.each([
    [60, 60_000],
    [120, 120_000],
    [300, 300_000],
    [30, 30_000],
    [45, 30_000],
    ['60', 30_000],
    [null, 30_000],
    [undefined, 30_000],
  ])('of the preference value %j is %i ms', async (seconds, delay) => {
    const { state, plugin } = fakeClipboard();
    const clipboard = createClipboard(plugin);
    clipboard.setClearSeconds(seconds);
    await clipboard.copy('s3cret');
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(state.clears).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(state.clears).toBe(1);
  });
});
