// Rates passwords off the page's thread: one rating takes up to a second, and typing must never wait for it.
import { createEstimator, type Estimator } from './estimator-core';

export type RateRequest = { id: number; locale: string; password?: string };
export type RateReply = { id: number; score?: number; failed?: true };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RateRequest>) => void) | null;
  postMessage(reply: RateReply): void;
};

let estimator: Promise<Estimator> | undefined;

scope.onmessage = ({ data }) => {
  // The first request fixes the word lists' language, as the page's estimator did.
  estimator ??= createEstimator(data.locale);
  estimator.then(
    (estimate) =>
      scope.postMessage(
        data.password === undefined ? { id: data.id } : { id: data.id, score: estimate(data.password) },
      ),
    () => scope.postMessage({ id: data.id, failed: true }),
  );
};
