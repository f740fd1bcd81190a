import { describe, expect, it } from 'vitest';
import { applyTagSuggestion, searchTagSuggestions } from './tag-suggestions';

const TAGS = ['Finance', 'home', 'Home-Office', 'Work', 'workshop'];

describe('tag suggestions of the search field', () => {
  it.each([
    ['#wo', ['Work', 'workshop']],
    ['github  #WO', ['Work', 'workshop']],
    ['#', TAGS],
    ['##hom', ['home', 'Home-Office']],
    ['#wo ', []],
    ['#zzz', []],
    ['fin', ['Finance']],
    ['', TAGS],
  ])('%j suggests %j', (query, expected) => expect(searchTagSuggestions(query, TAGS)).toEqual(expected));

  it('suggests at most eight tags, in the tag list order', () => {
    const many = Array.from({ length: 12 }, (_, i) => `t${String(i).padStart(2, '0')}`);
    expect(searchTagSuggestions('#t', many)).toEqual(many.slice(0, 8));
  });

  it.each([
    ['github  #wo', 'Work', 'github  #Work '],
    ['#wo', 'Work', '#Work '],
    ['', 'Work', '#Work '],
    ['   ', 'Work', '#Work '],
    ['mail\t#', 'home', 'mail\t#home '],
  ])('choosing in %j gives %j', (query, tag, expected) => expect(applyTagSuggestion(query, tag)).toBe(expected));
});
