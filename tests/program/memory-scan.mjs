// Counts copies of secrets in a process's memory: the pages it holds, read through /proc/<pid>/mem. Needs the
// right to read that memory (the tests run as root). Pages the process never touched are not read: reading them
// would make the kernel fill them in, and the web process reserves gigabytes it never uses. Both text forms the
// program's processes hold: UTF-8 (native code, Latin-1 script strings) and UTF-16 (script strings with wider
// characters, and text the engine keeps in two-byte form).
import { closeSync, openSync, readSync, readFileSync } from 'node:fs';

const PAGE = 4096;
const PRESENT = 1n << 63n;
const SWAPPED = 1n << 62n;

// Copies of `needle` in `buf`.
function countIn(buf, needle) {
  let n = 0;
  for (let at = buf.indexOf(needle); at !== -1; at = buf.indexOf(needle, at + 1)) n++;
  return n;
}

// The process's readable anonymous regions ([heap], [stack], unnamed, memfd) that hold pages: [{start, end}].
// Mapped files are skipped: the program's code and fonts hold no secret.
function regions(pid) {
  const out = [];
  let cur = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ (\d+)\s*(.*)$/);
    if (head) {
      const [, start, end, perms, inode, path] = head;
      const wanted = perms.startsWith('r') && (inode === '0' || path.startsWith('/memfd:')) && !/^\[(vvar|vsyscall|vdso)/.test(path);
      cur = wanted ? { start: BigInt(`0x${start}`), end: BigInt(`0x${end}`), held: 0 } : null;
      if (cur) out.push(cur);
    } else if (cur && /^(Rss|Swap):/.test(line)) {
      cur.held += Number(line.split(/\s+/)[1]);
    }
  }
  return out.filter((r) => r.held > 0);
}

// Runs of pages present or swapped in [start, end): [{start, end}].
function heldRuns(pagemap, { start, end }) {
  const pages = Number((end - start) / BigInt(PAGE));
  const runs = [];
  const BATCH = 64 * 1024;
  for (let first = 0; first < pages; first += BATCH) {
    const n = Math.min(BATCH, pages - first);
    const buf = Buffer.alloc(n * 8);
    readSync(pagemap, buf, 0, buf.length, Number(start / BigInt(PAGE) + BigInt(first)) * 8);
    for (let i = 0; i < n; i++) {
      const entry = buf.readBigUInt64LE(i * 8);
      if ((entry & (PRESENT | SWAPPED)) === 0n) continue;
      const at = start + BigInt((first + i) * PAGE);
      const last = runs[runs.length - 1];
      if (last && last.end === at) last.end = at + BigInt(PAGE);
      else runs.push({ start: at, end: at + BigInt(PAGE) });
    }
  }
  return runs;
}

// [{utf8, utf16}] copies of each of `secrets` in process `pid`. A copy split across two runs of held pages is
// not counted: such runs are apart in memory, with untouched pages (zeros) between them.
export function countCopies(pid, secrets) {
  const needles = secrets.map((s) => [Buffer.from(s, 'utf8'), Buffer.from(s, 'utf16le')]);
  const counts = secrets.map(() => ({ utf8: 0, utf16: 0 }));
  const mem = openSync(`/proc/${pid}/mem`, 'r');
  const pagemap = openSync(`/proc/${pid}/pagemap`, 'r');
  try {
    for (const region of regions(pid)) {
      for (const run of heldRuns(pagemap, region)) {
        const buf = Buffer.alloc(Number(run.end - run.start));
        let got = 0;
        try {
          got = readSync(mem, buf, 0, buf.length, run.start);
        } catch {
          continue;  // unmapped while read
        }
        const view = buf.subarray(0, got);
        needles.forEach(([u8, u16], i) => {
          counts[i].utf8 += countIn(view, u8);
          counts[i].utf16 += countIn(view, u16);
        });
      }
    }
  } finally {
    closeSync(mem);
    closeSync(pagemap);
  }
  return counts;
}

// Where the copies of `secret` lie in process `pid`: [{address, region, before, after}] with `span` bytes of text
// around each, for finding out who left them.
export function locateCopies(pid, secret, span = 96) {
  const needle = Buffer.from(secret, 'utf8');
  const found = [];
  const mem = openSync(`/proc/${pid}/mem`, 'r');
  const pagemap = openSync(`/proc/${pid}/pagemap`, 'r');
  const printable = (b) => b.toString('latin1').replace(/[^\x20-\x7e]/g, '.');
  try {
    for (const region of regions(pid)) {
      for (const run of heldRuns(pagemap, region)) {
        const buf = Buffer.alloc(Number(run.end - run.start));
        const got = readSync(mem, buf, 0, buf.length, run.start);
        for (let at = buf.indexOf(needle); at !== -1 && at < got; at = buf.indexOf(needle, at + 1)) {
          found.push({
            address: `0x${(run.start + BigInt(at)).toString(16)}`,
            region: `0x${region.start.toString(16)}`,
            before: printable(buf.subarray(Math.max(0, at - span), at)),
            after: printable(buf.subarray(at + needle.length, at + needle.length + span)),
          });
        }
      }
    }
  } finally {
    closeSync(mem);
    closeSync(pagemap);
  }
  return found;
}
