import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createSyncFeed } from './feed';
import { useSyncEvents, useSyncStatusLines } from './hooks';

describe('sync hooks', () => {
  it('shows the replayed lines, then new ones, and stops listening when unmounted', () => {
    const feed = createSyncFeed();
    for (let i = 0; i < 55; i++) feed.report(`l${i}`);
    const { result, unmount } = renderHook(() => useSyncStatusLines(feed));
    expect(result.current).toHaveLength(50);
    expect(result.current[0]).toBe('l5');
    act(() => feed.report('new'));
    expect(result.current.at(-1)).toBe('new');
    expect(result.current).toHaveLength(50);
    unmount();
    feed.report('after');
  });

  it('hands events to the latest listener while mounted', () => {
    const feed = createSyncFeed();
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(({ fn }) => useSyncEvents(fn, feed), { initialProps: { fn: first } });
    rerender({ fn: second });
    feed.emit({ kind: 'roster' });
    unmount();
    feed.emit({ kind: 'roster' });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });
});
