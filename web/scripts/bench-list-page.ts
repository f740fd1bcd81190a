// Figures for the vault list page in Chromium over the real dispatcher, with 10,000 entries (or
// CORVANE_BENCH_ENTRIES): the first paint of the list after the unlock's own calls have answered and the unlock's long
// tasks, the rows in the document at every scroll position, and the longest task while scrolling from top to bottom
// (the performance timeline's 'longtask' entries).
// Then keys typed into the search: key to painted frame, and with CORVANE_BENCH_PROFILE=N the N functions that took
// the most main-thread time while typing (a profile run skips the scroll).
//   npx vite-node scripts/bench-list-page.ts   (needs the built pages and build/bin/corvane-cmd)
import { chromium, type CDPSession } from 'playwright-core';
import { CommandRunner, chromiumLaunchOptions, connectHost, servePages } from '../e2e/host';
import { seedVault } from '../e2e/vault-seed';
import { BENCH_ENTRIES, benchEntry } from './bench-entries';

const PASSWORD = 'bench list password';

interface Timeline {
  calls: { cmd: string; start: number; end: number }[];
  clicked: number;
  rowsPainted: number;
  longTasks: number[];
  taskSpans: [number, number][];
}

const runner = await CommandRunner.start();
const pages = await servePages();
const browser = await chromium.launch(chromiumLaunchOptions);
try {
  const entries = Array.from({ length: BENCH_ENTRIES }, (_, i) => {
    const { id: _id, ...entry } = benchEntry(i);
    return entry;
  });
  await seedVault(runner, { password: PASSWORD, entries });

  const context = await browser.newContext({ viewport: { width: 660, height: 580 } });
  await connectHost(context, runner);
  // Every bridge call timed in the page, the first painted frame with rows, and the long tasks from the start.
  await context.addInitScript(() => {
    const w = window as unknown as {
      __bench: Timeline;
      __corvaneHost?: (cmd: string, args: string) => Promise<string>;
    };
    const bench: Timeline = { calls: [], clicked: 0, rowsPainted: 0, longTasks: [], taskSpans: [] };
    w.__bench = bench;
    let inner = w.__corvaneHost;
    const timed = async (cmd: string, args: string) => {
      const start = performance.now();
      try {
        return await inner!(cmd, args);
      } finally {
        bench.calls.push({ cmd, start, end: performance.now() });
      }
    };
    Object.defineProperty(window, '__corvaneHost', {
      configurable: true,
      get: () => (inner ? timed : undefined),
      set: (value) => {
        inner = value as typeof inner;
      },
    });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        bench.longTasks.push(e.duration);
        bench.taskSpans.push([e.startTime, e.duration]);
      }
    }).observe({ type: 'longtask', buffered: true });
    const watch = new MutationObserver(() => {
      if (bench.clicked && !bench.rowsPainted && document.querySelector('ul[aria-label="Items"] > li')) {
        bench.rowsPainted = -1;
        // The frame that shows the rows has been painted once the frame after it starts.
        requestAnimationFrame(() => requestAnimationFrame((t) => (bench.rowsPainted = t)));
      }
    });
    document.addEventListener('DOMContentLoaded', () =>
      watch.observe(document.body, { childList: true, subtree: true }),
    );
  });

  const page = await context.newPage();
  await page.goto(pages.origin);
  await page.getByLabel('Master password').fill(PASSWORD);
  await page.evaluate(() => ((window as unknown as { __bench: Timeline }).__bench.clicked = performance.now()));
  const cdp = process.env.CORVANE_BENCH_PROFILE ? await context.newCDPSession(page) : undefined;
  if (cdp) await startProfile(cdp);
  await page.getByRole('button', { name: 'Unlock Vault' }).click();
  await page.waitForFunction(() => (window as unknown as { __bench: Timeline }).__bench.rowsPainted > 0, null, {
    timeout: 600_000,
  });
  const unlock = await page.evaluate(() => {
    const b = (window as unknown as { __bench: Timeline }).__bench;
    return { ...b, calls: b.calls.filter((c) => c.start >= b.clicked && c.end <= b.rowsPainted) };
  });
  // Long tasks are reported a little after they end.
  await page.waitForTimeout(200);
  const unlockTasks = (
    await page.evaluate(() => (window as unknown as { __bench: Timeline }).__bench.taskSpans)
  ).filter(([start, ms]) => start + ms > unlock.clicked && start < unlock.rowsPainted);
  const lastAnswer = Math.max(...unlock.calls.map((c) => c.end));
  const byCmd = new Map<string, { ms: number; n: number }>();
  for (const c of unlock.calls) {
    const e = byCmd.get(c.cmd) ?? { ms: 0, n: 0 };
    e.ms += c.end - c.start;
    e.n += 1;
    byCmd.set(c.cmd, e);
  }
  console.log(
    `unlock to painted list, ${BENCH_ENTRIES} entries (Chromium, test host): ${(unlock.rowsPainted - unlock.clicked).toFixed(0)} ms; ` +
      `first list paint beyond the unlock's last answered call: ${(unlock.rowsPainted - lastAnswer).toFixed(0)} ms (budget 200 ms); ` +
      `long tasks ${unlockTasks.length}, longest ${unlockTasks.length ? Math.max(...unlockTasks.map(([, ms]) => ms)).toFixed(0) : 0} ms (budget 100 ms)`,
  );
  if (cdp) await printProfile(cdp, 'unlocking', 1);
  console.log(
    [...byCmd]
      .sort((a, b) => b[1].ms - a[1].ms)
      .slice(0, 5)
      .map(([cmd, e]) => `    ${cmd}: ${e.ms.toFixed(0)} ms (${e.n} call${e.n === 1 ? '' : 's'})`)
      .join('\n'),
  );

  // Scrolls the list's scroller from top to bottom, one step a frame, counting rows at every step.
  if (!process.env.CORVANE_BENCH_PROFILE) {
    const scroll = await page.evaluate(async () => {
      const b = (window as unknown as { __bench: Timeline }).__bench;
      const list = document.querySelector('ul[aria-label="Items"]')!;
      const scroller = list.parentElement!;
      const frame = () => new Promise<number>((done) => requestAnimationFrame(done));
      await frame();
      b.longTasks = [];
      const rows: number[] = [];
      const started = performance.now();
      let steps = 0;
      while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
        scroller.scrollTop += 120;
        await frame();
        rows.push(list.querySelectorAll(':scope > li').length);
        steps++;
      }
      // Long tasks are reported a little after they end.
      await new Promise((done) => setTimeout(done, 200));
      const last = list.querySelector(':scope > li:last-child button[aria-label^="Open "]')?.getAttribute('aria-label');
      return {
        ms: performance.now() - started,
        steps,
        maxRows: Math.max(...rows),
        minRows: Math.min(...rows),
        longTasks: b.longTasks,
        last,
      };
    });
    console.log(
      `scroll top to bottom in ${scroll.steps} steps of 120 px (${scroll.ms.toFixed(0)} ms, last row ${scroll.last}): ` +
        `rows in the document ${scroll.minRows} to ${scroll.maxRows} (budget < 60); ` +
        `long tasks ${scroll.longTasks.length}, longest ${scroll.longTasks.length ? Math.max(...scroll.longTasks).toFixed(0) : 0} ms (budget 50 ms)`,
    );
  }

  // Keys typed into the search: from each key's event to the end of the first frame that shows the list it filtered
  // (every key below changes the count in the list's heading), and the main thread's long tasks meanwhile.
  await page.evaluate(() => {
    const w = window as unknown as { __keyFrames: number[]; __bench: Timeline };
    w.__keyFrames = [];
    w.__bench.longTasks = [];
    const count = () => document.querySelector('main h2')?.textContent ?? '';
    document.addEventListener(
      'keydown',
      (e) => {
        const before = count();
        const start = e.timeStamp;
        const after = () => {
          // Past the frame's paint: a task queued from the frame's callbacks runs after it.
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            if (count() !== before) w.__keyFrames.push(performance.now() - start);
            else requestAnimationFrame(after);
          };
          channel.port2.postMessage(0);
        };
        requestAnimationFrame(after);
      },
      true,
    );
  });
  if (cdp) await startProfile(cdp);
  const search = page.getByRole('combobox', { name: 'Search vault' });
  await search.focus();
  const keys = ['9', '9', '9', 'Backspace', 'Backspace', 'Backspace', '1', '2', 'Backspace', 'Backspace'];
  for (const [i, key] of [...keys, ...keys].entries()) {
    await page.keyboard.press(key);
    await page.waitForFunction((n) => (window as unknown as { __keyFrames: number[] }).__keyFrames.length > n, i, {
      timeout: 60_000,
    });
  }
  await page.waitForTimeout(200);
  const typed = await page.evaluate(() => {
    const w = window as unknown as { __keyFrames: number[]; __bench: Timeline };
    return { frames: w.__keyFrames, longTasks: w.__bench.longTasks };
  });
  const sorted = [...typed.frames].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!.toFixed(1);
  console.log(
    `search key to painted frame (${sorted.length} keys, ${BENCH_ENTRIES} entries, Chromium): median ${at(0.5)} ms, ` +
      `p95 ${at(0.95)} ms (budget median 16, p95 33); long tasks ${typed.longTasks.length}, ` +
      `longest ${typed.longTasks.length ? Math.max(...typed.longTasks).toFixed(0) : 0} ms`,
  );
  if (cdp) await printProfile(cdp, 'typing', sorted.length);
} finally {
  await browser.close();
  await pages.close();
  await runner.close();
}

async function startProfile(cdp: CDPSession) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await cdp.send('Profiler.startPreciseCoverage', { callCount: true, detailed: false });
  await cdp.send('Profiler.takePreciseCoverage');
}

// The page's own functions by calls per step (components render once per call), from the precise coverage; then the
// functions that took the most of the main thread's samples, by self time.
async function printProfile(cdp: CDPSession, what: string, steps: number) {
  const top = Number(process.env.CORVANE_BENCH_PROFILE);
  const { result: coverage } = await cdp.send('Profiler.takePreciseCoverage');
  await cdp.send('Profiler.stopPreciseCoverage');
  const calls = new Map<string, number>();
  for (const script of coverage) {
    if (!/\/assets\/(?!vendor)/.test(script.url)) continue;
    for (const f of script.functions) {
      const n = f.ranges[0]?.count ?? 0;
      if (n > 0 && f.functionName) calls.set(f.functionName, (calls.get(f.functionName) ?? 0) + n);
    }
  }
  console.log(
    `  calls${steps > 1 ? ' per key' : ''} while ${what}: ${[...calls]
      .sort((a, b) => b[1] - a[1])
      .slice(0, top)
      .map(([name, n]) => `${name} ${(n / steps).toFixed(steps > 1 ? 1 : 0)}`)
      .join(', ')}`,
  );
  const { profile: cpu } = await cdp.send('Profiler.stop');
  const byNode = new Map(cpu.nodes.map((n) => [n.id, n.callFrame]));
  const self = new Map<string, number>();
  let total = 0;
  (cpu.samples ?? []).forEach((id, i) => {
    const f = byNode.get(id)!;
    const name = `${f.functionName || '(anonymous)'} ${f.url.replace(/^.*\//, '')}:${f.lineNumber + 1}`;
    const ms = (cpu.timeDeltas?.[i] ?? 0) / 1000;
    if (!/^\((idle|program|garbage collector)\)/.test(name)) total += ms;
    self.set(name, (self.get(name) ?? 0) + ms);
  });
  console.log(`  main thread in scripts while ${what}: ${total.toFixed(0)} ms; by self time:`);
  for (const [name, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top))
    console.log(`    ${ms.toFixed(1).padStart(7)} ms  ${name}`);
}
