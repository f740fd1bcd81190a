import { describe, expect, it } from 'vitest';
import {
  AMBIGUOUS,
  generatePassword,
  generatePin,
  generateSecret,
  loadWordList,
  passphraseFrom,
  randomBelow,
  type RandomSource,
} from './generator';
import { defaultGeneratorSettings, normalizeGeneratorSettings, type GeneratorSettings } from './settings';

/** Hands out the given values in order and records how many were drawn. */
function scripted(values: number[]): RandomSource & { drawn: number } {
  const source = Object.assign(
    () => {
      const value = values[source.drawn++];
      if (value === undefined) throw new Error('random source ran dry');
      return value;
    },
    { drawn: 0 },
  );
  return source;
}

const settings = (over: Partial<GeneratorSettings>): GeneratorSettings => ({ ...defaultGeneratorSettings, ...over });
const hasSurrogateHalf = (text: string) => /[\uD800-\uDFFF]/.test(text.replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g, ''));

describe('randomBelow', () => {
  it.each([
    // 2^32 = 4294967296; for n = 3 the limit is 4294967295, so the single top value is biased and drawn again.
    ['rejects the top of the range for 3', 3, [4294967295, 7], 1, 2],
    ['takes a value just under the limit', 3, [4294967294], 2, 1],
    // n = 10: limit 4294967290; the six values above it are drawn again.
    ['rejects every value from the limit up for 10', 10, [4294967290, 4294967295, 4294967289], 9, 3],
    ['takes 0', 10, [0], 0, 1],
    ['n of 1 draws nothing', 1, [], 0, 0],
    ['n of 0 draws nothing', 0, [], 0, 0],
    ['n below 0 draws nothing', -5, [], 0, 0],
  ])('%s', (_case, n, values, expected, draws) => {
    const source = scripted(values);
    expect(randomBelow(n, source)).toBe(expected);
    expect(source.drawn).toBe(draws);
  });

  it('uses the web crypto source by default and stays in range', () => {
    const seen = new Set<number>();
    for (let i = 0; i < 500; i++) seen.add(randomBelow(7));
    expect([...seen].sort()).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });
});

describe('passwords', () => {
  it.each([
    [3, 8],
    [500, 128],
    [20.5, 21],
    [Number.NaN, 8],
  ])('length %s gives %s characters', (length, expected) => {
    expect(Array.from(generatePassword(settings({ length })))).toHaveLength(expected);
  });

  it('holds one character of every chosen class, over many draws', () => {
    for (let i = 0; i < 200; i++) {
      const pw = generatePassword(settings({ length: 8 }));
      expect(pw).toMatch(/[a-z]/);
      expect(pw).toMatch(/[A-Z]/);
      expect(pw).toMatch(/[0-9]/);
      expect(pw).toMatch(/[!@#$%^&*()_+\-=[\]{}|;:,.<>?]/);
    }
  });

  it('is lower case only once a stored value with every class off is normalised', () => {
    const stored = { lowercase: false, uppercase: false, digits: false, symbols: false };
    for (let i = 0; i < 50; i++) expect(generatePassword(normalizeGeneratorSettings(stored))).toMatch(/^[a-z]{20}$/);
  });

  it('drops an emptied symbol class and every look-alike with avoidAmbiguous', () => {
    for (let i = 0; i < 100; i++) {
      const pw = generatePassword(settings({ avoidAmbiguous: true, symbolSet: '|', length: 40 }));
      expect(pw).toMatch(/^[a-zA-Z0-9]+$/);
      for (const c of AMBIGUOUS) expect(pw).not.toContain(c);
    }
  });

  it('falls back to the default set for a blank symbol set', () => {
    const pw = generatePassword(settings({ lowercase: false, uppercase: false, digits: false, symbolSet: '  ' }));
    expect(pw).toMatch(/^[!@#$%^&*()_+\-=[\]{}|;:,.<>?]{20}$/);
  });

  it('never yields a lone surrogate from a symbol set with an emoji over 10,000 draws', () => {
    const s = settings({ lowercase: false, uppercase: false, digits: false, symbolSet: '😀é🔑', length: 8 });
    let emoji = 0;
    for (let i = 0; i < 10_000 / 8; i++) {
      const pw = generatePassword(s);
      expect(hasSurrogateHalf(pw)).toBe(false);
      expect(Array.from(pw)).toHaveLength(8);
      emoji += Array.from(pw).filter((c) => c === '😀' || c === '🔑').length;
    }
    expect(emoji).toBeGreaterThan(0);
  });

  it('shuffles with the positions drawn from the end', () => {
    // Lower case only, length 8: one class draw, seven pool draws, then swaps for i = 7..1 with randomBelow(i + 1).
    const picks = [0, 1, 2, 3, 4, 5, 6, 7]; // a b c d e f g h
    const swaps = [0, 0, 0, 0, 0, 0, 0]; // each swaps position i with 0
    const source = scripted([...picks, ...swaps]);
    expect(generatePassword(settings({ uppercase: false, digits: false, symbols: false, length: 8 }), source)).toBe(
      'bcdefgha',
    );
    expect(source.drawn).toBe(15);
  });
});

describe('PINs', () => {
  it.each([
    [3, 4],
    [12, 12],
    [40, 12],
  ])('pinLength %s gives %s digits, and digits only', (pinLength, digits) => {
    expect(generatePin(settings({ pinLength, avoidAmbiguous: true }))).toMatch(new RegExp(`^[0-9]{${digits}}$`));
  });
});

describe('passphrases', () => {
  it('draws from the 7,776 words of the EFF large list, loaded once', async () => {
    const words = await loadWordList();
    expect(await loadWordList()).toBe(words);
    expect(words).toHaveLength(7776);
    expect(new Set(words).size).toBe(7776);
    expect(words[0]).toBe('abacus');
    expect(words[7775]).toBe('zoom');
    for (const word of words) expect(word).toMatch(/^[a-z-]+$/);
    // The last word is reachable: randomBelow(7776) of 7775.
    expect(passphraseFrom(words, settings({ words: 3 }), scripted([7775, 0, 1]))).toBe('zoom-abacus-abdomen');
  });

  it('makes a passphrase through generateSecret with the separator and capitals', async () => {
    const words = new Set(await loadWordList());
    const phrase = await generateSecret(settings({ mode: 'passphrase', words: 6, separator: '.', capitalize: true }));
    const parts = phrase.split('.');
    expect(parts).toHaveLength(6);
    for (const part of parts) {
      expect(part).toMatch(/^[A-Z]/);
      expect(words.has(part.charAt(0).toLowerCase() + part.slice(1))).toBe(true);
    }
  });

  it('appends exactly one digit to one word with wordNumber', async () => {
    const words = await loadWordList();
    for (let i = 0; i < 50; i++) {
      const parts = passphraseFrom(words, settings({ words: 5, separator: ' ', wordNumber: true })).split(' ');
      expect(parts.filter((w) => /[0-9]$/.test(w))).toHaveLength(1);
      expect(parts.every((w) => !/[0-9]{2}/.test(w))).toBe(true);
    }
  });

  it.each([
    ['an empty separator joins directly', '', ['abacus', 'abdomen', 'abdominal'], 'abacusabdomenabdominal'],
    ['an emoji separator stays whole', '🔑', ['abacus', 'abdomen', 'abdominal'], 'abacus🔑abdomen🔑abdominal'],
    ['a separator of four code points is cut to three', '😀😀😀😀', ['a', 'b', 'c'], 'a😀😀😀b😀😀😀c'],
  ])('%s', (_case, separator, words, expected) => {
    expect(passphraseFrom(words, settings({ words: 3, separator }), scripted([0, 1, 2]))).toBe(expected);
  });

  it.each([
    [2, 3],
    [20, 12],
  ])('words %s gives %s words', (count, expected) => {
    expect(passphraseFrom(['w'], settings({ words: count }), () => 0).split('-')).toHaveLength(expected);
  });
});
