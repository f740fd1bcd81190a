// Which rows the list shows and in what order: the archived/type filter, `#tag` tokens matched by prefix against tag
// keys, text tokens as substrings of the search text, then a stable sort.
import type { VaultListParams, VaultSort } from './params';
import type { VaultListRow } from './rows';

export interface ParsedQuery {
  tags: string[];
  words: string[];
}

export function parseQuery(query: string): ParsedQuery {
  const tags: string[] = [];
  const words: string[] = [];
  for (const piece of query.toLowerCase().split(/\s+/)) {
    if (piece === '') continue;
    if (piece.startsWith('#')) {
      const tag = piece.replace(/^#+/, '');
      if (tag !== '') tags.push(tag);
    } else words.push(piece);
  }
  return { tags, words };
}

// The web view's default locale, ignoring case and accents.
const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const byName = (a: VaultListRow, b: VaultListRow) => collator.compare(a.name, b.name);

function byTime(field: 'lastUsedAt' | 'createdAt' | 'updatedAt') {
  return (a: VaultListRow, b: VaultListRow) => {
    const x = a[field] ?? -Infinity;
    const y = b[field] ?? -Infinity;
    if (x !== y) return x < y ? 1 : -1;
    return byName(a, b);
  };
}

const COMPARE = {
  'name-asc': byName,
  'name-desc': (a, b) => byName(b, a),
  'recent-used': byTime('lastUsedAt'),
  'recent-added': byTime('createdAt'),
  'recent-updated': byTime('updatedAt'),
} as const satisfies Record<VaultSort, (a: VaultListRow, b: VaultListRow) => number>;

// Filtering a stably sorted list keeps the order a stable sort of the filtered rows would give, so each order is
// sorted once per set of rows and a keystroke only filters.
const sortedCache = new WeakMap<readonly VaultListRow[], Map<VaultSort, readonly VaultListRow[]>>();

export function sortVaultRows(rows: readonly VaultListRow[], sort: VaultSort): readonly VaultListRow[] {
  let bySort = sortedCache.get(rows);
  if (!bySort) sortedCache.set(rows, (bySort = new Map()));
  let sorted = bySort.get(sort);
  if (!sorted) bySort.set(sort, (sorted = [...rows].sort(COMPARE[sort])));
  return sorted;
}

// The lists made from each set of rows (held weakly: nothing of a locked vault stays), for one type, order, archive
// view and set of matched rows. A key removed goes back to a query already shown. A query that extends the last one (a
// key typed at its end) asks more of each row: every token of the last query is a prefix of a token of the same kind
// in the new one. So the new list is the last one filtered again, in the same order, and a key costs the rows still
// shown rather than the whole vault.
interface Made {
  params: VaultListParams;
  matchedIds: ReadonlySet<string>;
  q: string;
  shown: VaultListRow[];
  byQuery: Map<string, VaultListRow[]>;
}
const made = new WeakMap<readonly VaultListRow[], Made>();
const KEPT_QUERIES = 64;

export function filterVaultRows(
  rows: readonly VaultListRow[],
  params: VaultListParams,
  matchedIds: ReadonlySet<string>,
): VaultListRow[] {
  const q = params.q.toLowerCase();
  let last = made.get(rows);
  if (
    last === undefined ||
    last.matchedIds !== matchedIds ||
    last.params.sort !== params.sort ||
    last.params.type !== params.type ||
    last.params.archived !== params.archived
  )
    last = undefined;
  let shown = last?.byQuery.get(q);
  if (shown === undefined) {
    shown =
      last !== undefined && q.startsWith(last.q) ? filterRows(last.shown, params) : orderRows(rows, params, matchedIds);
  }
  const byQuery = last?.byQuery ?? new Map<string, VaultListRow[]>();
  if (byQuery.size >= KEPT_QUERIES) byQuery.clear();
  byQuery.set(q, shown);
  made.set(rows, { params, matchedIds, q, shown, byQuery });
  return shown;
}

function orderRows(rows: readonly VaultListRow[], params: VaultListParams, matchedIds: ReadonlySet<string>) {
  const shown = filterRows(sortVaultRows(rows, params.sort), params);
  if (matchedIds.size === 0) return shown;
  const matched = shown.filter((row) => matchedIds.has(row.id));
  return matched.length ? [...matched, ...shown.filter((row) => !matchedIds.has(row.id))] : shown;
}

// Plain loops: a key filters every row of a large vault, and a closure a row is most of that cost in the web view.
function filterRows(rows: readonly VaultListRow[], params: VaultListParams): VaultListRow[] {
  const { tags, words } = parseQuery(params.q);
  const { archived, type } = params;
  const anyType = type === 'all';
  const out: VaultListRow[] = [];
  next: for (const row of rows) {
    if (row.archived !== archived || (!anyType && row.type !== type)) continue;
    for (const word of words) if (!row.searchText.includes(word)) continue next;
    for (const tag of tags) if (!hasTagStarting(row.tagKeys, tag)) continue next;
    out.push(row);
  }
  return out;
}

function hasTagStarting(keys: readonly string[], prefix: string): boolean {
  for (const key of keys) if (key.startsWith(prefix)) return true;
  return false;
}
