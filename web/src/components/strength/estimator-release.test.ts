// The estimator's worker is let go once no screen holds it and no rating waits, and made again when one is needed.
// The worker is the edge of the page: a stand-in answers every request with a fixed score at once.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

class FakeWorker {
  static made: FakeWorker[] = [];
  ended = false;
  onmessage: ((event: { data: { id: number; score?: number } }) => void) | null = null;
  onerror: ((event: { preventDefault(): void }) => void) | null = null;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(request: { id: number; password?: string }) {
    if (this.ended) throw new Error('message to an ended worker');
    queueMicrotask(() =>
      this.onmessage?.({ data: request.password === undefined ? { id: request.id } : { id: request.id, score: 3 } }),
    );
  }
  terminate() {
    this.ended = true;
  }
}

type Estimator = typeof import('./estimator');
let estimator: Estimator;

beforeEach(async () => {
  vi.useFakeTimers();
  FakeWorker.made = [];
  vi.stubGlobal('Worker', FakeWorker);
  vi.resetModules();
  estimator = await import('./estimator');
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const live = () => FakeWorker.made.filter((w) => !w.ended).length;

it.each([
  {
    case: 'a screen held, then gone: ended after the delay',
    run: async (e: Estimator) => {
      const release = e.holdStrengthEstimator();
      await e.loadStrengthEstimator();
      await vi.advanceTimersByTimeAsync(e.RELEASE_AFTER_MS * 3);
      expect(live()).toBe(1);
      release();
      await vi.advanceTimersByTimeAsync(e.RELEASE_AFTER_MS - 1);
      expect(live()).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
    },
    made: 1,
    left: 0,
  },
  {
    case: 'another screen before the delay ends keeps the same worker',
    run: async (e: Estimator) => {
      e.holdStrengthEstimator()();
      await e.loadStrengthEstimator();
      await vi.advanceTimersByTimeAsync(e.RELEASE_AFTER_MS - 1);
      const release = e.holdStrengthEstimator();
      await vi.advanceTimersByTimeAsync(e.RELEASE_AFTER_MS * 2);
      expect(await e.scorePassword('pw')).toBe(3);
      release();
      release(); // a second call of the same release changes nothing
      await vi.advanceTimersByTimeAsync(e.RELEASE_AFTER_MS - 1);
    },
    made: 1,
    left: 1,
  },
  {
    case: 'a rating without a screen: ended after the delay, made again for the next',
    run: async (e: Estimator) => {
      expect(await e.scorePassword('pw')).toBe(3);
      await vi.advanceTimersByTimeAsync(e.RELEASE_AFTER_MS);
      expect(live()).toBe(0);
      expect(await e.scorePassword('pw')).toBe(3);
    },
    made: 2,
    left: 1,
  },
  {
    case: 'two screens: held until both are gone',
    run: async (e: Estimator) => {
      const first = e.holdStrengthEstimator();
      const second = e.holdStrengthEstimator();
      await e.loadStrengthEstimator();
      first();
      await vi.advanceTimersByTimeAsync(e.RELEASE_AFTER_MS * 2);
      expect(live()).toBe(1);
      second();
      await vi.advanceTimersByTimeAsync(e.RELEASE_AFTER_MS);
    },
    made: 1,
    left: 0,
  },
])('$case', { timeout: 10_000 }, async ({ run, made, left }) => {
  await run(estimator);
  expect(FakeWorker.made).toHaveLength(made);
  expect(live()).toBe(left);
});

it('never ends the worker while a rating waits for it', { timeout: 10_000 }, async () => {
  const worker = () => FakeWorker.made[0]!;
  const release = estimator.holdStrengthEstimator();
  const rating = estimator.scorePassword('pw');
  // The answer comes late, and the screen goes meanwhile: the worker stays while it is awaited.
  const reply = worker().onmessage!;
  worker().onmessage = null;
  release();
  await vi.advanceTimersByTimeAsync(estimator.RELEASE_AFTER_MS * 3);
  expect(worker().ended).toBe(false);
  reply({ data: { id: 1, score: 2 } });
  expect(await rating).toBe(2);
  await vi.advanceTimersByTimeAsync(estimator.RELEASE_AFTER_MS);
  expect(worker().ended).toBe(true);
});
