/// <reference path="../src/i18n/catalog-modules.d.ts" />
// Figures for the page side of an import of 10,000 entries: the importers of a KeePass database's answer and of a
// Bitwarden export, and the removal of duplicates against a vault of 10,000 entries, each with its longest stretch
// on the main thread (the screen runs them in slices). The KDBX reading itself is native and measured by its own
// bench.
//   npx vite-node scripts/bench-import.ts
import { importBitwarden } from '../src/features/import/formats/bitwarden';
import { importKdbxEntries, type KdbxOutEntry } from '../src/features/import/formats/kdbx';
import { dedupeImports, dedupeImportSteps } from '../src/features/import/formats/result';
import { createSlicer, runSliced } from '../src/core/scheduling/slices';
import { loadCatalog } from '../src/i18n/catalogs';
import { BENCH_ENTRIES, benchEntry } from './bench-entries';

const crypto = { passkeyImportPkcs8: async () => ({ privateKey: 'k', publicKeyCose: 'c', alg: -7 }) };
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
async function time(run: () => Promise<unknown> | unknown): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < 5; i++) {
    const started = performance.now();
    await run();
    times.push(performance.now() - started);
  }
  return median(times);
}

// The longest time between two turns of a message posted to itself over and over: the longest task of `run`.
async function longestTask(run: () => Promise<unknown> | unknown): Promise<number> {
  const channel = new MessageChannel();
  let last = performance.now();
  let longest = 0;
  let on = true;
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (on) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  await new Promise((turn) => setTimeout(turn, 5));
  await run();
  longest = Math.max(longest, performance.now() - last);
  on = false;
  channel.port1.close();
  return longest;
}
const tasks = async (run: () => Promise<unknown> | unknown) => {
  const runs = [];
  for (let i = 0; i < 3; i++) runs.push(await longestTask(run));
  return `longest task ${median(runs).toFixed(0)} ms`;
};

await loadCatalog('en');
const kdbx: KdbxOutEntry[] = Array.from({ length: BENCH_ENTRIES }, (_, i) => ({
  strings: [
    { key: 'Title', value: `Site ${i}`, protected: false },
    { key: 'UserName', value: `user${i}@example.com`, protected: false },
    { key: 'Password', value: `secret-${i}`, protected: true },
    { key: 'URL', value: `https://site-${i}.example.com/login`, protected: false },
    { key: 'Notes', value: `Account ${i}`.padEnd(200, '.'), protected: false },
    { key: 'Tags', value: 'bench,import', protected: false },
    { key: 'Group', value: `Work/Team ${i % 20}`, protected: false },
    { key: 'PIN', value: String(i), protected: true },
  ],
}));
const bitwarden = JSON.stringify({
  items: Array.from({ length: BENCH_ENTRIES }, (_, i) => ({
    type: 1,
    name: `Site ${i}`,
    notes: `Account ${i}`,
    fields: [{ name: 'PIN', value: String(i), type: 1 }],
    login: {
      uris: [{ uri: `https://site-${i}.example.com/login`, match: null }],
      username: `user${i}`,
      password: `pw-${i}`,
    },
  })),
});

console.log(
  `KDBX answer of ${BENCH_ENTRIES} entries to plain entries: ${(await time(() => importKdbxEntries(kdbx, crypto))).toFixed(0)} ms, ` +
    (await tasks(() => importKdbxEntries(kdbx, crypto))),
);
console.log(
  `Bitwarden export of ${BENCH_ENTRIES} items (${(bitwarden.length / 1_048_576).toFixed(1)} MiB) to plain entries: ` +
    `${(await time(() => importBitwarden(bitwarden, crypto))).toFixed(0)} ms, ${await tasks(() => importBitwarden(bitwarden, crypto))}`,
);
const existing = Array.from({ length: BENCH_ENTRIES }, (_, i) => benchEntry(i));
const incoming = (await importKdbxEntries(kdbx, crypto)).imported;
console.log(
  `duplicate removal of ${BENCH_ENTRIES} incoming against ${BENCH_ENTRIES} stored entries: ` +
    `${(await time(() => dedupeImports(existing, incoming))).toFixed(0)} ms; in slices as the screen runs it ` +
    `${(await time(() => runSliced(dedupeImportSteps(existing, incoming), createSlicer()))).toFixed(0)} ms, ` +
    (await tasks(() => runSliced(dedupeImportSteps(existing, incoming), createSlicer()))),
);
