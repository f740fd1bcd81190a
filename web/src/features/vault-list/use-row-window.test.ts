import { describe, expect, it } from 'vitest';
import { assignSlots, rowWindow } from './use-row-window';

describe('rows laid out', () => {
  // Rows of 50 px, two rows of overscan either side.
  it.each([
    ['top of a long list', { first: 0, height: 200 }, 100, { start: 0, end: 7 }],
    ['scrolled into the middle', { first: 40, height: 200 }, 100, { start: 38, end: 47 }],
    ['at the end', { first: 95, height: 200 }, 100, { start: 93, end: 100 }],
    ['a list shorter than the view', { first: 0, height: 200 }, 3, { start: 0, end: 3 }],
    // A search left the list shorter than where it was scrolled: its last rows, not nothing.
    ['scrolled past the end of a list just made shorter', { first: 80, height: 200 }, 10, { start: 3, end: 10 }],
    ['an empty list', { first: 12, height: 200 }, 0, { start: 0, end: 0 }],
    ['a view not laid out yet', { first: 0, height: 0 }, 100, { start: 0, end: 3 }],
  ])('%s', (_, view, count, expected) => {
    expect(rowWindow(view, count, 50, 2)).toEqual(expected);
  });
});

describe('slots', () => {
  const slots = (previous: Record<string, number>, ids: string[]) =>
    Object.fromEntries(assignSlots(new Map(Object.entries(previous)), ids));

  it.each([
    ['a first window numbers its rows', {}, ['a', 'b', 'c'], { a: 0, b: 1, c: 2 }],
    ['rows that stay keep their slots', { a: 0, b: 1, c: 2 }, ['b', 'c'], { b: 1, c: 2 }],
    // A scroll by one row: the row coming in takes the slot of the one that left.
    ['a scroll down reuses the slot left at the top', { a: 0, b: 1, c: 2 }, ['b', 'c', 'd'], { b: 1, c: 2, d: 0 }],
    ['a search replaces rows in the slots they leave', { a: 0, b: 1, c: 2 }, ['x', 'b', 'y'], { x: 0, b: 1, y: 2 }],
    ['a longer window takes new slots after the free ones', { a: 0, b: 1 }, ['x', 'y', 'z'], { x: 0, y: 1, z: 2 }],
    ['new slots never repeat one still in use', { a: 3, b: 0 }, ['a', 'x', 'y'], { a: 3, x: 0, y: 4 }],
  ])('%s', (_, previous, ids, expected) => {
    const got = slots(previous, ids);
    expect(got).toEqual(expected);
    // Keys of one render are distinct.
    expect(new Set(Object.values(got)).size).toBe(ids.length);
  });
});
