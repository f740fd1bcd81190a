// Tag suggestions of the search field: the last piece being typed picks tags by prefix of their key; choosing one
// puts it in place of that piece as a `#tag` token.
import { tagKey } from '../vault/entry-schema';

export const MAX_TAG_SUGGESTIONS = 8;

export function searchTagSuggestions(query: string, tags: readonly string[]): string[] {
  if (query !== '' && /\s$/.test(query)) return [];
  let piece = query.split(/\s+/).pop() ?? '';
  if (piece.startsWith('#')) piece = piece.replace(/^#+/, '').toLowerCase();
  const found: string[] = [];
  for (const tag of tags) {
    if (found.length >= MAX_TAG_SUGGESTIONS) break;
    if (tagKey(tag).startsWith(piece)) found.push(tag);
  }
  return found;
}

export function applyTagSuggestion(query: string, tag: string): string {
  const last = /\S+\s*$/.exec(query);
  const before = last ? query.slice(0, last.index) : '';
  return `${before}#${tag} `;
}
