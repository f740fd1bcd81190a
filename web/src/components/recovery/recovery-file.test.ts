import { expect, it } from 'vitest';
import { isSavingUnavailable, recoveryCodeFileText } from './recovery-file';

it('writes five lines, the code with its dashes third, each ended by a line feed', () => {
  const text = recoveryCodeFileText('Corvane recovery code', 'ABCDE-FGHJK-MNPQR-STVWX-YZ012-34567', 'Keep it.');
  expect(text).toBe('Corvane recovery code\n\nABCDE-FGHJK-MNPQR-STVWX-YZ012-34567\n\nKeep it.\n');
  expect(text.split('\n')).toHaveLength(6);
});

it.each([
  ['Command plugin:dialog|save not found', true],
  ['Command shell_export_bytes not found', true],
  ['saving is not available on this system', true],
  ['write export: Permission denied (os error 13)', false],
])('takes %j as saving unavailable: %s', (message, unavailable) => {
  expect(isSavingUnavailable(new Error(message))).toBe(unavailable);
});
