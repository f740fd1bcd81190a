// The password-strength estimator as the pages use it. It is large and slow (up to a second a rating), so it runs in
// a worker, loaded the first time a screen rates a password; without workers it loads into the page itself. Its word
// lists hold tens of megabytes for as long as it is loaded: once no screen rates passwords for a while, it is let go
// (the worker ended), and loaded again, off the page's thread, when a screen next needs it.
import { i18n } from '@lingui/core';
import { createEstimator, RATED_LENGTH, type Estimator, type Score } from './estimator-core';
import type { RateReply, RateRequest } from './estimator.worker';

export { RATED_LENGTH, type Estimator, type Score };

type Rate = (password?: string) => Promise<Score | undefined>;

function inPage(): Rate {
  const estimator = createEstimator(i18n.locale);
  return async (password) => {
    const estimate = await estimator;
    return password === undefined ? undefined : estimate(password.slice(0, RATED_LENGTH));
  };
}

/** How long the estimator stays loaded once no screen holds it and no rating is under way. */
export const RELEASE_AFTER_MS = 5000;

interface Loaded {
  rate: Rate;
  /** Ends the worker, if the estimator runs in one. */
  end(): void;
}

/** `fallback` takes over when the worker cannot run (a web view that refuses it): the ratings still come. */
function inWorker(fallback: () => Rate): Loaded | undefined {
  if (typeof Worker !== 'function') return undefined;
  let worker: Worker;
  try {
    worker = new Worker(new URL('./estimator.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return undefined;
  }
  const waiting = new Map<number, { resolve: (score: Score | undefined) => void; reject: (e: Error) => void }>();
  // The passwords of unanswered requests, to rate them in the page should the worker fail.
  const pending = new Map<number, string | undefined>();
  let instead: Rate | undefined;
  let next = 0;
  worker.onmessage = ({ data }: MessageEvent<RateReply>) => {
    const call = waiting.get(data.id);
    waiting.delete(data.id);
    pending.delete(data.id);
    if (data.failed) call?.reject(new Error('the strength estimator did not load'));
    else call?.resolve(data.score as Score | undefined);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    instead = fallback();
    for (const [id, call] of waiting) instead(pending.get(id)).then(call.resolve, call.reject);
    waiting.clear();
    pending.clear();
  };
  const rate: Rate = (password) => {
    if (instead) return instead(password);
    const id = ++next;
    pending.set(id, password);
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      const request: RateRequest = { id, locale: i18n.locale };
      if (password !== undefined) request.password = password.slice(0, RATED_LENGTH);
      worker.postMessage(request);
    });
  };
  return { rate, end: () => worker.terminate() };
}

let loaded: Loaded | undefined;
let holders = 0;
let rating = 0;
let release: ReturnType<typeof setTimeout> | undefined;

function rater(): Rate {
  clearTimeout(release);
  release = undefined;
  if (!loaded) {
    let page: Rate | undefined;
    const fallback = () => (page ??= inPage());
    loaded = inWorker(fallback) ?? { rate: fallback(), end: () => {} };
  }
  return loaded.rate;
}

// Let go once nothing holds it or waits on it: a worker ended with a rating under way would never answer.
function releaseWhenUnused(): void {
  clearTimeout(release);
  release = undefined;
  if (!loaded || holders > 0 || rating > 0) return;
  release = setTimeout(() => {
    release = undefined;
    loaded?.end();
    loaded = undefined;
  }, RELEASE_AFTER_MS);
}

function tracked<T>(answer: Promise<T>): Promise<T> {
  rating += 1;
  return answer.finally(() => {
    rating -= 1;
    releaseWhenUnused();
  });
}

/** Keeps the estimator loaded while a screen that rates passwords is shown; call the answer when it goes. */
export function holdStrengthEstimator(): () => void {
  holders += 1;
  clearTimeout(release);
  release = undefined;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    holders -= 1;
    releaseWhenUnused();
  };
}

/** Starts the load once; every later call shares it, a failed one included, until the estimator is let go. */
export function loadStrengthEstimator(): Promise<void> {
  return tracked(rater()()).then(() => undefined);
}

export async function scorePassword(password: string): Promise<Score> {
  return (await tracked(rater()(password))) as Score;
}
