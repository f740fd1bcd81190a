// The recovery code: 30 symbols of a 32-symbol alphabet without I, L, O and U, shown in six groups of five. Its
// normalised form is the secret a recovery slot's key is derived from.

export const RECOVERY_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
const SYMBOLS = 30;
const GROUP = 5;

export function makeRecoveryCode(): string {
  const random = globalThis.crypto.getRandomValues(new Uint8Array(SYMBOLS));
  // 256 is a multiple of 32, so masking keeps every symbol equally likely.
  const symbols = Array.from(random, (b) => RECOVERY_ALPHABET[b & 31]!);
  random.fill(0);
  const groups: string[] = [];
  for (let i = 0; i < SYMBOLS; i += GROUP) groups.push(symbols.slice(i, i + GROUP).join(''));
  return groups.join('-');
}

/** Accepts the code as typed: any case, any separators, and O, I, L in place of 0 and 1. */
export function normalizeRecoveryCode(text: string): string {
  return text
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '')
    .replace(/O/g, '0')
    .replace(/[IL]/g, '1');
}
