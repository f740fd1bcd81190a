// The benches' reading of /proc memory fields, on fixture texts and on processes of this test's own.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { fieldKiB, peakKiB, pssKiB, rssKiB, sampleSummedRss, sumOf } from './proc-memory.mjs';

// Trimmed from a WebKitWebProcess's /proc/PID/status and smaps_rollup.
const STATUS = `Name:\tWebKitWebProces
Umask:\t0022
State:\tS (sleeping)
VmPeak:\t 74514856 kB
VmSize:\t 74380132 kB
VmLck:\t       0 kB
VmHWM:\t  307212 kB
VmRSS:\t  251904 kB
RssAnon:\t  118020 kB
RssFile:\t  131836 kB
Threads:\t23
`;
const ROLLUP = `7f0000000000-7fffffffff000 ---p 00000000 00:00 0                          [rollup]
Rss:              251904 kB
Pss:              162381 kB
Pss_Dirty:        110012 kB
Pss_Anon:         109544 kB
Pss_File:          52837 kB
Shared_Clean:     120112 kB
SwapPss:               0 kB
`;

const cases = [
  ['the peak, not the present size or the peak of the address space', STATUS, 'VmHWM', 307212],
  ['the present resident size, not its anonymous part', STATUS, 'VmRSS', 251904],
  ['the whole PSS, not one of its parts listed after it', ROLLUP, 'Pss', 162381],
  ['a part of the PSS by its own name', ROLLUP, 'Pss_Anon', 109544],
  ['a field the text lacks', STATUS, 'Pss', 0],
  ['a gone process (empty text)', '', 'VmHWM', 0],
];
for (const [name, text, key, kib] of cases) {
  test(`fieldKiB reads ${name}`, () => assert.equal(fieldKiB(text, key), kib));
}

test('a live process has a resident size, a peak at least that size and a PSS; a gone one counts 0', () => {
  const rss = rssKiB(process.pid);
  assert.ok(rss > 1024, `rss ${rss}`);
  assert.ok(peakKiB(process.pid) >= rss);
  assert.ok(pssKiB(process.pid) > 0);
  const gone = spawnSync('true').pid;
  assert.equal(peakKiB(gone), 0);
  assert.equal(pssKiB(gone), 0);
  assert.equal(sumOf([gone, gone], rssKiB), 0);
});

test('the sampler answers the highest sum seen over the processes named at each sample', () => {
  // Each sample sees a different set of processes and sizes: the first {1: 100, 2: 50}, then {1: 120, 3: 400}.
  const samples = [
    [
      [1, 100],
      [2, 50],
    ],
    [
      [1, 120],
      [3, 400],
    ],
    [[1, 90]],
  ];
  let at = 0;
  let sizes = new Map(samples[0]);
  const sampler = sampleSummedRss(
    () => [...sizes.keys()],
    // A timer this long never fires during the test: only the first sample and the one stop() takes count.
    3_600_000,
    (pid) => sizes.get(pid) ?? 0,
  );
  sizes = new Map(samples[++at]);
  assert.equal(sampler.stop(), 520);
  const later = sampleSummedRss(
    () => [...sizes.keys()],
    3_600_000,
    (pid) => sizes.get(pid) ?? 0,
  );
  sizes = new Map(samples[++at]);
  assert.equal(later.stop(), 520, 'a sum that falls by the stop keeps the highest one seen');
});
