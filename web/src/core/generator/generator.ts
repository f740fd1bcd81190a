// New secrets for entries: passwords from character classes, passphrases from the EFF large word list, and PINs.
// Characters are handled as code points throughout, so a symbol set or separator holding characters outside the
// basic plane never yields half of a surrogate pair.
import { boundedCount, GENERATOR_BOUNDS, DEFAULT_SYMBOL_SET, type GeneratorSettings } from './settings';

/** One uniformly random unsigned 32-bit value. */
export type RandomSource = () => number;

export const cryptoRandomSource: RandomSource = () => crypto.getRandomValues(new Uint32Array(1))[0]!;

const TWO_POW_32 = 0x1_0000_0000;

/** A uniform integer in 0..n−1; values from the biased top of the 32-bit range are drawn again. */
export function randomBelow(n: number, random: RandomSource = cryptoRandomSource): number {
  if (!(n > 1)) return 0;
  const limit = Math.floor(TWO_POW_32 / n) * n;
  let value = random();
  while (value >= limit) value = random();
  return value % n;
}

/** One character (code point) of the text. */
export function randomChar(text: string | readonly string[], random: RandomSource = cryptoRandomSource): string {
  const chars = typeof text === 'string' ? Array.from(text) : text;
  return chars[randomBelow(chars.length, random)] ?? '';
}

export const LOWERCASE = 'abcdefghijklmnopqrstuvwxyz';
export const UPPERCASE = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
export const DIGITS = '0123456789';
export const AMBIGUOUS = 'Il1|O0o';

/** The enabled classes in their fixed order, each as a list of code points; never empty. */
export function characterClasses(settings: GeneratorSettings): string[][] {
  const symbols = settings.symbolSet.trim() || DEFAULT_SYMBOL_SET;
  const wanted: [boolean, string][] = [
    [settings.lowercase, LOWERCASE],
    [settings.uppercase, UPPERCASE],
    [settings.digits, DIGITS],
    [settings.symbols, symbols],
  ];
  const classes = wanted
    .filter(([on]) => on)
    .map(([, chars]) => Array.from(chars).filter((c) => !settings.avoidAmbiguous || !AMBIGUOUS.includes(c)))
    .filter((chars) => chars.length > 0);
  return classes.length ? classes : [Array.from(LOWERCASE)];
}

function countOf(value: number, bounds: readonly [number, number]): number {
  return boundedCount(value, bounds, bounds[0]);
}

export function generatePassword(settings: GeneratorSettings, random: RandomSource = cryptoRandomSource): string {
  const classes = characterClasses(settings);
  const n = countOf(settings.length, GENERATOR_BOUNDS.length);
  const chars = classes.map((chars) => randomChar(chars, random));
  const pool = classes.flat();
  while (chars.length < n) chars.push(randomChar(pool, random));
  for (let i = n - 1; i >= 1; i--) {
    const j = randomBelow(i + 1, random);
    [chars[i], chars[j]] = [chars[j]!, chars[i]!];
  }
  return chars.join('');
}

export function generatePin(settings: GeneratorSettings, random: RandomSource = cryptoRandomSource): string {
  const n = countOf(settings.pinLength, GENERATOR_BOUNDS.pinLength);
  let pin = '';
  for (let i = 0; i < n; i++) pin += randomChar(DIGITS, random);
  return pin;
}

export function passphraseFrom(
  words: readonly string[],
  settings: GeneratorSettings,
  random: RandomSource = cryptoRandomSource,
): string {
  const n = countOf(settings.words, GENERATOR_BOUNDS.words);
  const picked: string[] = [];
  for (let i = 0; i < n; i++) {
    const word = words[randomBelow(words.length, random)] ?? '';
    picked.push(settings.capitalize ? word.charAt(0).toUpperCase() + word.slice(1) : word);
  }
  if (settings.wordNumber) {
    const at = randomBelow(n, random);
    picked[at] += String(randomBelow(10, random));
  }
  return picked.join(Array.from(settings.separator).slice(0, 3).join(''));
}

let wordList: Promise<readonly string[]> | undefined;

/** The word list, loaded once for the page's life; a failed load is tried again on the next call. */
export function loadWordList(): Promise<readonly string[]> {
  wordList ??= import('./eff-large-wordlist').then(
    (m) => m.EFF_LARGE_WORDLIST,
    (e: unknown) => {
      wordList = undefined;
      throw e;
    },
  );
  return wordList;
}

export async function generateSecret(
  settings: GeneratorSettings,
  random: RandomSource = cryptoRandomSource,
): Promise<string> {
  switch (settings.mode) {
    case 'passphrase':
      return passphraseFrom(await loadWordList(), settings, random);
    case 'pin':
      return generatePin(settings, random);
    default:
      return generatePassword(settings, random);
  }
}
