// Long page work cut into slices that give the main thread back between them, so the window keeps painting and
// taking input while a large vault is read. The work is written once, as a generator that yields between items; it
// runs whole (`runWhole`) or in slices (`runSliced`), and both give the same result.

/** A step of work that yields between items and returns its result. */
export type Steps<T> = Generator<void, T, void>;

/** Thrown when sliced work is no longer wanted (the vault was locked meanwhile). */
export class SlicedWorkStopped extends Error {
  constructor() {
    super('sliced work stopped');
    this.name = 'SlicedWorkStopped';
  }
}

export function isSlicedWorkStopped(e: unknown): e is SlicedWorkStopped {
  return e instanceof SlicedWorkStopped;
}

export interface Slicer {
  /** Main-thread time one slice may take before it gives the thread back. */
  readonly budgetMs: number;
  readonly now: () => number;
  /** Gives the thread back: resolves once other tasks (input, a frame) had their turn. */
  readonly yieldNow: () => Promise<void>;
  /** False once the work is no longer wanted: the next slice then stops with `SlicedWorkStopped`. */
  readonly wanted: () => boolean;
}

export const SLICE_BUDGET_MS = 16;

interface SchedulerYield {
  yield?: () => Promise<void>;
}

// `scheduler.yield` where the engine has it (Chromium): the work resumes ahead of other tasks. WebKit has none; a
// message the window posts to itself runs after the tasks already queued, with no timer clamping. (A message port
// would do as well, but WebKit carries every port message through its network process: about 1 ms a yield.)
export function yieldToMain(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: SchedulerYield }).scheduler;
  if (typeof scheduler?.yield === 'function') return scheduler.yield();
  if (typeof window !== 'undefined' && typeof window.postMessage === 'function') return postToSelf();
  return new Promise((resume) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resume();
    };
    channel.port2.postMessage(null);
  });
}

const YIELD_MESSAGE = 'corvane-yield';
const resumes: (() => void)[] = [];

// Told apart by its text alone (a frame posting the same text would only resume a wait early): not every window
// names itself as the message's source.
function onYieldMessage(event: MessageEvent): void {
  if (event.data !== YIELD_MESSAGE) return;
  // The page's own: no other listener needs to see it (this one is called first, when the event is captured).
  event.stopImmediatePropagation();
  resumes.shift()?.();
  if (resumes.length === 0) window.removeEventListener('message', onYieldMessage, true);
}

// One message per waiting yield, each resuming the oldest waiter; the listener is there only while one waits.
function postToSelf(): Promise<void> {
  return new Promise((resume) => {
    if (resumes.length === 0) window.addEventListener('message', onYieldMessage, true);
    resumes.push(resume);
    // To this window alone, carrying nothing: any target origin will do, and a page of the program's own scheme may
    // have none that could be named.
    window.postMessage(YIELD_MESSAGE, '*');
  });
}

export function createSlicer(options: Partial<Slicer> = {}): Slicer {
  return {
    budgetMs: options.budgetMs ?? SLICE_BUDGET_MS,
    now: options.now ?? (() => performance.now()),
    yieldNow: options.yieldNow ?? yieldToMain,
    wanted: options.wanted ?? (() => true),
  };
}

/**
 * For loops that await already: the function answers a promise to await when the slice has used its budget (the
 * thread is given back), and undefined otherwise.
 */
export function createPacer(options: Partial<Slicer> = {}): () => Promise<void> | undefined {
  const slicer = createSlicer(options);
  let sliceStart = slicer.now();
  return () => {
    if (slicer.now() - sliceStart < slicer.budgetMs) return undefined;
    return slicer.yieldNow().then(() => {
      if (!slicer.wanted()) throw new SlicedWorkStopped();
      sliceStart = slicer.now();
    });
  };
}

/** Runs the steps in one go. */
export function runWhole<T>(steps: Steps<T>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

/**
 * Runs the steps, giving the thread back whenever a slice has used its budget. Stops with `SlicedWorkStopped` when
 * the work is no longer wanted at the start of a slice; the generator is closed, so nothing it holds stays reachable
 * through it.
 */
export async function runSliced<T>(steps: Steps<T>, slicer: Slicer): Promise<T> {
  if (!slicer.wanted()) throw new SlicedWorkStopped();
  let sliceStart = slicer.now();
  try {
    for (;;) {
      const next = steps.next();
      if (next.done) return next.value;
      if (slicer.now() - sliceStart < slicer.budgetMs) continue;
      await slicer.yieldNow();
      if (!slicer.wanted()) throw new SlicedWorkStopped();
      sliceStart = slicer.now();
    }
  } finally {
    steps.return(undefined as never);
  }
}
