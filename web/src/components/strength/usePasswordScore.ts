import { useEffect, useState } from 'react';
import { weakPasswordWarning } from './checks';
import { holdStrengthEstimator, loadStrengthEstimator, scorePassword, type Score } from './estimator';

type Scorer = (password: string) => Promise<Score>;

/** The pause in typing after which the current password is rated. */
export const RATE_AFTER_MS = 150;

/**
 * The score of the current password: unknown while it is empty or being rated. An answer for a value that is no
 * longer the current one is dropped, so fast typing never shows a stale score.
 */
export function usePasswordScore(password: string, scorer: Scorer = scorePassword): Score | undefined {
  const [rated, setRated] = useState<{ password: string; score: Score } | undefined>();

  useEffect(() => {
    // The estimator is large: its load starts as soon as a screen that rates passwords is shown, and it is let go a
    // while after the last such screen goes.
    if (scorer !== scorePassword) return;
    const release = holdStrengthEstimator();
    loadStrengthEstimator().catch(() => {});
    return release;
  }, [scorer]);

  useEffect(() => {
    if (password === '') return;
    let current = true;
    // Rated once typing pauses: a rating per keystroke would only queue up answers that are dropped anyway.
    const timer = setTimeout(() => {
      scorer(password).then(
        (score) => {
          if (current) setRated({ password, score });
        },
        () => {
          // No estimator: the score stays unknown.
        },
      );
    }, RATE_AFTER_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [password, scorer]);

  return rated && rated.password === password && password !== '' ? rated.score : undefined;
}

export function useWeakPasswordWarning(password: string, scorer?: Scorer): string | undefined {
  return weakPasswordWarning(password, usePasswordScore(password, scorer));
}
