// What a masked secret shows in place of its value. Lengths are counted in characters (code points), so a secret
// with emoji or accents shows as many dots as it has characters.

const DOT = '•';
const SECRET_MASK_MAX = 16;
const PRIVATE_KEY_MASK_LENGTH = 48;

const characterCount = (value: string) => [...value].length;

/** Passwords, passphrases, previous passwords and hidden custom fields: one dot a character, at most 16. */
export function maskSecret(value: string): string {
  return DOT.repeat(Math.min(characterCount(value), SECRET_MASK_MAX));
}

/** A CVV: one dot a character. */
export function maskEachCharacter(value: string): string {
  return DOT.repeat(characterCount(value));
}

/** A card number: four dots, a blank and its last four digits. */
export function maskCardNumber(number: string): string {
  return `${DOT.repeat(4)} ${lastFourDigits(number)}`;
}

export function lastFourDigits(number: string): string {
  return number.replace(/\D/g, '').slice(-4);
}

/** A private key always shows the same number of dots, whatever its length. */
export function maskPrivateKey(): string {
  return DOT.repeat(PRIVATE_KEY_MASK_LENGTH);
}
