/// <reference path="../src/i18n/catalog-modules.d.ts" />
// Figures for the vault list on 10,000 entries: building the row models once, and the pure filter and sort that run
// on every keystroke in the search field.
//   npx vite-node scripts/bench-list.ts
import { filterVaultRows } from '../src/core/vault-list/filter';
import { readVaultListParams, VAULT_SORTS } from '../src/core/vault-list/params';
import { toVaultListRow } from '../src/core/vault-list/rows';
import { loadCatalog } from '../src/i18n/catalogs';
import { BENCH_ENTRIES, benchEntry } from './bench-entries';

const ENTRIES = BENCH_ENTRIES;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const time = (run: () => unknown) => {
  const started = performance.now();
  run();
  return performance.now() - started;
};

// Row texts are looked up in the active catalog, as in the program.
await loadCatalog('en');
const entries = Array.from({ length: ENTRIES }, (_, i) => benchEntry(i));
const builds: number[] = [];
let rows = entries.map((e) => toVaultListRow(e, true));
for (let run = 0; run < 5; run++) builds.push(time(() => (rows = entries.map((e) => toVaultListRow(e, true)))));
console.log(`row models of ${ENTRIES} entries: ${median(builds).toFixed(1)} ms (once per change of the entries)`);

// The first use of each order sorts the whole list once; later keystrokes only filter.
const none = new Set<string>();
const firstSort = VAULT_SORTS.map((sort) => {
  const fresh = entries.map((e) => toVaultListRow(e, true));
  return `${sort} ${time(() => filterVaultRows(fresh, readVaultListParams({ sort }), none)).toFixed(1)} ms`;
});
console.log(`first filter+sort per order (cold): ${firstSort.join(', ')}`);

const typed = ['m', 'ma', 'mai', 'mail', 'mail ', 'mail 1', 'mail 12', '#w', '#wo', '#work', '#work m', '#work ma'];
for (const sort of ['name-asc', 'recent-used'] as const) {
  // The list has filtered once already when it was painted, so each order is sorted before the first keystroke.
  filterVaultRows(rows, readVaultListParams({ sort }), none);
  const keystrokes: number[] = [];
  for (let round = 0; round < 20; round++)
    for (const q of typed) keystrokes.push(time(() => filterVaultRows(rows, readVaultListParams({ q, sort }), none)));
  console.log(
    `filter+sort on one keystroke, ${ENTRIES} entries, ${sort}: median ${median(keystrokes).toFixed(2)} ms, ` +
      `max ${Math.max(...keystrokes).toFixed(2)} ms (budget 16 ms)`,
  );
}
