// The password-strength estimator as the pages use it. It is large and slow (up to a second a rating), so it runs in
// a worker, loaded the first time a screen rates a password; without workers it loads into the page itself.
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

/** `fallback` takes over when the worker cannot run (a web view that refuses it): the ratings still come. */
function inWorker(fallback: () => Rate): Rate | undefined {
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
  return (password) => {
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
}

let rate: Rate | undefined;

function rater(): Rate {
  if (!rate) {
    let page: Rate | undefined;
    const fallback = () => (page ??= inPage());
    rate = inWorker(fallback) ?? fallback();
  }
  return rate;
}

/** Starts the load once; every later call shares it, a failed one included. */
export function loadStrengthEstimator(): Promise<void> {
  return rater()().then(() => undefined);
}

export async function scorePassword(password: string): Promise<Score> {
  return (await rater()(password)) as Score;
}
