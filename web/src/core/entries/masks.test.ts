import { describe, expect, it } from 'vitest';
import { lastFourDigits, maskCardNumber, maskEachCharacter, maskPrivateKey, maskSecret } from './masks';

const dots = (n: number) => '•'.repeat(n);

describe('masks', () => {
  it.each([
    ['a 40-character password', 'x'.repeat(40), dots(16)],
    ['16 characters', 'abcdefghijklmnop', dots(16)],
    ['17 characters', 'abcdefghijklmnopq', dots(16)],
    ['a short secret', 'pw1', dots(3)],
    ['nothing', '', ''],
    ['characters outside the basic plane count once', '🔑🔑é', dots(3)],
  ])('maskSecret: %s', (_case, value, shown) => {
    expect(maskSecret(value)).toBe(shown);
  });

  it.each([
    ['123', dots(3)],
    ['1234', dots(4)],
    ['', ''],
  ])('maskEachCharacter(%j)', (value, shown) => {
    expect(maskEachCharacter(value)).toBe(shown);
  });

  it.each([
    ['4111 1111 1111 1234', '•••• 1234'],
    ['5500-0000-0000-0004', '•••• 0004'],
    ['378282246310005', '•••• 0005'],
    ['12', '•••• 12'],
  ])('maskCardNumber(%j)', (number, shown) => {
    expect(maskCardNumber(number)).toBe(shown);
  });

  it('lastFourDigits ignores blanks and dashes', () => {
    expect(lastFourDigits('4111-1111 1111-98 76')).toBe('9876');
  });

  it('a private key shows 48 dots whatever its length', () => {
    expect(maskPrivateKey()).toBe(dots(48));
  });
});
