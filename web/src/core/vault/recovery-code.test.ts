import { describe, expect, it } from 'vitest';
import golden from '../../../../fixtures/vectors/golden_vault.json';
import { RECOVERY_ALPHABET, makeRecoveryCode, normalizeRecoveryCode } from './recovery-code';

describe('recovery codes', () => {
  it('makes six groups of five alphabet symbols joined by dashes', () => {
    const codes = Array.from({ length: 50 }, makeRecoveryCode);
    for (const code of codes)
      expect(code).toMatch(/^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}(-[0-9ABCDEFGHJKMNPQRSTVWXYZ]{5}){5}$/);
    expect(new Set(codes).size).toBe(50);
    expect(RECOVERY_ALPHABET).toHaveLength(32);
  });

  it('uses every symbol of the alphabet', () => {
    const seen = new Set(Array.from({ length: 200 }, makeRecoveryCode).join('').replace(/-/g, ''));
    expect([...seen].sort().join('')).toBe([...RECOVERY_ALPHABET].sort().join(''));
  });

  it.each([
    ['the code itself', golden.recoveryCode],
    ['lower case with spaces', golden.recoveryCode.toLowerCase().replace(/-/g, ' ')],
    ['no separators, tabs and dots around', `\t${golden.recoveryCode.replace(/-/g, '')}.`],
  ])('normalises %s to the 30 symbols', (_case, typed) => {
    expect(normalizeRecoveryCode(typed)).toBe(golden.recoveryCodeNormalized);
  });

  it.each([
    ['o, i and l typed for 0 and 1', 'o0i1l-OIL', '00111011'],
    ['U is not mapped', 'uU', 'UU'],
    ['accented letters and symbols are dropped', 'é-_+', ''],
  ])('%s', (_case, typed, expected) => {
    expect(normalizeRecoveryCode(typed)).toBe(expected);
  });
});
