// The two checks of a master password. Fixed English texts, not catalog messages.
import type { Score } from './estimator';

export const MIN_MASTER_PASSWORD_LENGTH = 8;

export const LENGTH_ISSUE = 'Use at least 8 characters.';
export const WEAK_WARNING = 'This password is weak. Anyone who gets your vault file could crack it offline.';

export function passwordLengthIssue(password: string): string | undefined {
  return password.length > 0 && password.length < MIN_MASTER_PASSWORD_LENGTH ? LENGTH_ISSUE : undefined;
}

/** Only for a password that passes the length check and whose score is known. */
export function weakPasswordWarning(password: string, score: Score | undefined): string | undefined {
  if (password === '' || passwordLengthIssue(password) !== undefined || score === undefined) return undefined;
  return score < 3 ? WEAK_WARNING : undefined;
}
