// The recovery-code text file: a heading, the code and a warning, five lines each ended by a line feed.

export const RECOVERY_FILE_NAME = 'corvane-recovery-code.txt';

export function recoveryCodeFileText(heading: string, code: string, warning: string): string {
  return [heading, '', code, '', warning].map((line) => line + '\n').join('');
}

/** "not found" from a shell that does not route the call yet, "not available" from one that cannot save. */
export function isSavingUnavailable(error: unknown): boolean {
  const message = error instanceof Error ? error.message : String(error);
  return / not found$/.test(message) || /not available/i.test(message);
}
