import { afterEach, describe, expect, it, vi } from 'vitest';
import { createPacer, createSlicer, runSliced, runWhole, SlicedWorkStopped, yieldToMain, type Steps } from './slices';

// Sums the items, one step each; `closed` tells whether the generator was finished or closed.
function* summing(items: readonly number[], seen: { closed: boolean; done: number }): Steps<number> {
  let sum = 0;
  try {
    for (const item of items) {
      sum += item;
      seen.done++;
      yield;
    }
    return sum;
  } finally {
    seen.closed = true;
  }
}

// A clock that moves on by `step` every time it is read, and a yield that only counts.
function fakeSlicer(step: number, budgetMs: number, wanted: () => boolean = () => true) {
  let time = 0;
  const yields: number[] = [];
  const slicer = createSlicer({
    budgetMs,
    now: () => (time += step),
    yieldNow: () => {
      yields.push(time);
      return Promise.resolve();
    },
    wanted,
  });
  return { slicer, yields };
}

describe('runSliced', () => {
  it.each([
    { items: [], step: 1, budget: 10, yields: 0 },
    { items: [5], step: 1, budget: 10, yields: 0 },
    // Each step reads the clock once: at 2 ms a read, a 10 ms budget is used up every five steps.
    { items: Array.from({ length: 20 }, (_, i) => i), step: 2, budget: 10, yields: 4 },
    { items: Array.from({ length: 20 }, (_, i) => i), step: 1, budget: 0, yields: 20 },
  ])(
    'gives the whole result of $items.length items, yielding $yields times',
    async ({ items, step, budget, yields }) => {
      const whole = runWhole(summing(items, { closed: false, done: 0 }));
      const fake = fakeSlicer(step, budget);
      const seen = { closed: false, done: 0 };
      expect(await runSliced(summing(items, seen), fake.slicer)).toBe(whole);
      expect(whole).toBe(items.reduce((a, b) => a + b, 0));
      expect(fake.yields).toHaveLength(yields);
      expect(seen).toEqual({ closed: true, done: items.length });
    },
  );

  it('stops at the first slice after the work is no longer wanted, and closes the steps', async () => {
    let wanted = true;
    const fake = fakeSlicer(1, 0, () => wanted);
    const seen = { closed: false, done: 0 };
    const run = runSliced(summing([1, 2, 3, 4, 5, 6], seen), {
      ...fake.slicer,
      yieldNow: async () => {
        if (seen.done === 3) wanted = false;
      },
    });
    await expect(run).rejects.toBeInstanceOf(SlicedWorkStopped);
    expect(seen).toEqual({ closed: true, done: 3 });
  });

  it('does not start work that is no longer wanted', async () => {
    const seen = { closed: false, done: 0 };
    await expect(runSliced(summing([1], seen), fakeSlicer(1, 10, () => false).slicer)).rejects.toBeInstanceOf(
      SlicedWorkStopped,
    );
    expect(seen.done).toBe(0);
  });

  it('passes on a failure of the steps and closes them', async () => {
    const seen = { closed: false, done: 0 };
    function* failing(): Steps<number> {
      yield* summing([1, 2], seen);
      throw new Error('bad record');
    }
    await expect(runSliced(failing(), fakeSlicer(1, 0).slicer)).rejects.toThrow('bad record');
    expect(seen.closed).toBe(true);
  });
});

describe('createPacer', () => {
  it('asks for a pause only when the slice has used its budget, and stops work no longer wanted', async () => {
    let time = 0;
    let wanted = true;
    let yields = 0;
    const pause = createPacer({
      budgetMs: 10,
      now: () => time,
      yieldNow: async () => void yields++,
      wanted: () => wanted,
    });
    time = 9;
    expect(pause()).toBeUndefined();
    time = 10;
    await pause();
    expect(yields).toBe(1);
    // The slice starts again after the pause.
    time = 15;
    expect(pause()).toBeUndefined();
    time = 20;
    wanted = false;
    await expect(pause()).rejects.toBeInstanceOf(SlicedWorkStopped);
  });
});

describe('yieldToMain in a window', () => {
  afterEach(() => vi.restoreAllMocks());

  it(
    'resumes waiting yields oldest first, unseen by the page, and leaves no listener behind',
    { timeout: 10_000 },
    async () => {
      const seen: unknown[] = [];
      const pageListener = (event: MessageEvent) => seen.push(event.data);
      window.addEventListener('message', pageListener);
      const added = vi.spyOn(window, 'addEventListener');
      const removed = vi.spyOn(window, 'removeEventListener');
      try {
        const order: number[] = [];
        await Promise.all([1, 2, 3].map((n) => yieldToMain().then(() => order.push(n))));
        expect(order).toEqual([1, 2, 3]);
        // Messages arrive in order: once a later yield has resumed, the page's own message has been delivered.
        window.postMessage('page', '*');
        await yieldToMain();
        expect(seen).toEqual(['page']);
        expect(added).toHaveBeenCalledTimes(2);
        expect(removed).toHaveBeenCalledTimes(2);
        expect(removed.mock.calls.map((call) => call[1])).toEqual(added.mock.calls.map((call) => call[1]));
      } finally {
        window.removeEventListener('message', pageListener);
      }
    },
  );
});
