import { describe, expect, it } from 'vitest';
import { defaultGeneratorSettings, normalizeGeneratorSettings } from './settings';

describe('normalizeGeneratorSettings', () => {
  const d = defaultGeneratorSettings;
  it.each([
    ['not an object', 'x', d],
    ['an unknown mode', { mode: 'emoji' }, d],
    ['length 3', { length: 3 }, { ...d, length: 8 }],
    ['length 500', { length: 500 }, { ...d, length: 128 }],
    ['length 20.5', { length: 20.5 }, { ...d, length: 21 }],
    ['length that is no number', { length: '20' }, d],
    ['pinLength 3 and words 13', { pinLength: 3, words: 13 }, { ...d, pinLength: 4, words: 12 }],
    ['a separator of four', { separator: 'abcd' }, { ...d, separator: 'abc' }],
    ['a separator of four emoji, cut by code points', { separator: '😀🔑🐈🌵' }, { ...d, separator: '😀🔑🐈' }],
    ['an empty separator', { separator: '' }, { ...d, separator: '' }],
    ['a blank symbol set', { symbolSet: '   ' }, d],
    ['a symbol set kept untrimmed', { symbolSet: ' !? ' }, { ...d, symbolSet: ' !? ' }],
    ['a switch that is no boolean', { digits: 'no', capitalize: true }, { ...d, capitalize: true }],
    [
      'every class off',
      { lowercase: false, uppercase: false, digits: false, symbols: false },
      { ...d, lowercase: true, uppercase: false, digits: false, symbols: false },
    ],
  ])('%s', (_case, stored, settings) => {
    expect(normalizeGeneratorSettings(stored)).toEqual(settings);
  });
});
