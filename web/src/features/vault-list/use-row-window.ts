// The rows of a long list of equal height that are in its scroller's view, plus a few either side: the list lays out
// only those. Equal heights make every row's place a product, so nothing is measured, a new set of rows (a search key)
// costs the rows in view rather than the whole list, and a scroll renders again only when a row crosses the edge.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

export interface RowWindow {
  /** The first row to lay out. */
  start: number;
  /** One past the last row to lay out. */
  end: number;
  /** The height of the whole list. */
  totalSize: number;
  /** Scrolls the least that brings the row wholly into view. */
  scrollToIndex(index: number): void;
}

interface View {
  first: number;
  height: number;
}

/** The window of rows `[start, end)` given the first row in view and the view's height; pure, for the tests. */
export function rowWindow(
  view: View,
  count: number,
  rowHeight: number,
  overscan: number,
): { start: number; end: number } {
  const inView = Math.ceil(view.height / rowHeight) + 1;
  // A list just made shorter (a search) may not have scrolled back yet: the last rows stay in view.
  const first = Math.max(0, Math.min(view.first, count - inView));
  return { start: Math.max(0, first - overscan), end: Math.min(count, first + inView + overscan) };
}

export function useRowWindow(
  scroller: RefObject<HTMLElement | null>,
  count: number,
  rowHeight: number,
  overscan: number,
): RowWindow {
  const [view, setView] = useState<View>({ first: 0, height: 0 });

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const read = (sync: boolean) => {
      const next = { first: Math.floor(el.scrollTop / rowHeight), height: el.clientHeight };
      const change = () => setView((v) => (v.first === next.first && v.height === next.height ? v : next));
      // The rows follow a scroll in the same frame, so a fast scroll never shows an empty stretch.
      if (sync) flushSync(change);
      else change();
    };
    read(false);
    const onScroll = () => read(true);
    el.addEventListener('scroll', onScroll, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(() => read(false));
    resized?.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      resized?.disconnect();
    };
  }, [scroller, rowHeight]);

  const scrollToIndex = useCallback(
    (index: number) => {
      const el = scroller.current;
      if (!el) return;
      const top = index * rowHeight;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
    },
    [scroller, rowHeight],
  );

  const { start, end } = rowWindow(view, count, rowHeight, overscan);
  return { start, end, totalSize: count * rowHeight, scrollToIndex };
}

/**
 * Slots (the keys the rows in the window render under): a row that stays in the window keeps its slot; a row coming
 * in takes a slot another row left, so a key or a scroll fills elements already made instead of making new ones.
 */
export function assignSlots(previous: ReadonlyMap<string, number>, ids: readonly string[]): Map<string, number> {
  const next = new Map<string, number>();
  const taken = new Set<number>();
  for (const id of ids) {
    const slot = previous.get(id);
    if (slot !== undefined) {
      next.set(id, slot);
      taken.add(slot);
    }
  }
  const free = [...previous.values()].filter((slot) => !taken.has(slot)).sort((a, b) => a - b);
  let fresh = Math.max(-1, ...previous.values()) + 1;
  for (const id of ids) if (!next.has(id)) next.set(id, free.shift() ?? fresh++);
  return next;
}

/** The slot of each of `ids`, given the slots of the last committed render. */
export function useRowSlots(ids: readonly string[]): ReadonlyMap<string, number> {
  const committed = useRef<ReadonlyMap<string, number>>(new Map());
  const slots = assignSlots(committed.current, ids);
  useLayoutEffect(() => {
    committed.current = slots;
  });
  return slots;
}
