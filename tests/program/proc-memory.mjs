// Memory of a group of processes as /proc shows it: each one's PSS and peak resident size, their sums, and a sampler
// of their resident sizes taken together. A process that is gone counts 0, as it holds nothing any more.
import { readFileSync, writeFileSync } from 'node:fs';

// A "Key:   123 kB" field of /proc/PID/status or smaps_rollup text, in KiB; 0 when the text has none.
export function fieldKiB(text, key) {
  const m = new RegExp(`^${key}:\\s+(\\d+) kB$`, 'm').exec(text);
  return m ? Number(m[1]) : 0;
}

const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
};

export const pssKiB = (pid) => fieldKiB(read(`/proc/${pid}/smaps_rollup`), 'Pss');
export const rssKiB = (pid) => fieldKiB(read(`/proc/${pid}/status`), 'VmRSS');
// The highest resident size since the process started or since its last resetPeaks.
export const peakKiB = (pid) => fieldKiB(read(`/proc/${pid}/status`), 'VmHWM');

// Starts each process's peak afresh from its present size (5 written to clear_refs resets VmHWM).
export function resetPeaks(pids) {
  for (const pid of pids) {
    try {
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
      // gone, or not ours to reset: its peak then counts from its start
    }
  }
}

export const sumOf = (pids, of) => pids.reduce((sum, pid) => sum + of(pid), 0);

// Sums the resident sizes of the processes `pids()` names, every `everyMs`, until stop(), which answers the highest
// sum seen. Each process's own peaks can fall at different moments, so their sum only bounds the whole from above;
// this bounds it from below.
export function sampleSummedRss(pids, everyMs = 50, rss = rssKiB) {
  let top = 0;
  const take = () => {
    top = Math.max(top, sumOf(pids(), rss));
  };
  take();
  const timer = setInterval(take, everyMs);
  return {
    stop() {
      clearInterval(timer);
      take();
      return top;
    },
  };
}

export const mib = (kib) => (kib / 1024).toFixed(0);
