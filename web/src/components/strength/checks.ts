// The two checks of a master password. Catalog messages like every other text the user reads.
import { t } from '@lingui/core/macro';
import type { Score } from './estimator';

export const MIN_MASTER_PASSWORD_LENGTH = 8;

export const lengthIssueText = () => t`Use at least 8 characters.`;
export const weakWarningText = () => t`This password is weak. Anyone who gets your vault file could crack it offline.`;

export function passwordLengthIssue(password: string): string | undefined {
  return password.length > 0 && password.length < MIN_MASTER_PASSWORD_LENGTH ? lengthIssueText() : undefined;
}

/** Only for a password that passes the length check and whose score is known. */
export function weakPasswordWarning(password: string, score: Score | undefined): string | undefined {
  if (password === '' || passwordLengthIssue(password) !== undefined || score === undefined) return undefined;
  return score < 3 ? weakWarningText() : undefined;
}
