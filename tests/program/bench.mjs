// Figures for the real web view: small-command round trips and a 10 MiB byte array through the bridge.
import { readFileSync } from 'node:fs';
import { Session, killSame, waitFor } from './driver.mjs';

// A figure in KiB from a /proc file of the process, NaN when it is gone.
function procKiB(pid, file, pattern) {
  try {
    const m = pattern.exec(readFileSync(`/proc/${pid}/${file}`, 'utf8'));
    return m ? Number(m[1]) : NaN;
  } catch {
    return NaN;
  }
}
const peakKiB = (pid) => procKiB(pid, 'status', /VmHWM:\s+(\d+) kB/);
// Proportional set size: pages shared between processes counted once in all.
const pssKiB = (pid) => procKiB(pid, 'smaps_rollup', /^Pss:\s+(\d+) kB/m);

const mib = (kib) => (kib / 1024).toFixed(0);

const s = await Session.start();
// Only what this run started is ended at the close, never another program running on the machine.
let started = [];
try {
  await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
  const paint = await waitFor('first paint', () =>
    s.execute(`const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
               return p ? performance.timeOrigin + p.startTime : null;`),
  );
  console.log(`start to first painted page: ${(paint - s.launchedAt).toFixed(0)} ms`);
  // The page clock is coarse (1 ms), so calls are timed in batches of 20 and the median batch is divided.
  const rt = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.corvane;
    (async () => {
      for (let i = 0; i < 50; i++) await h.postMessage("core_version\\n{}");
      const batches = [];
      for (let b = 0; b < 50; b++) {
        const a = performance.now();
        for (let i = 0; i < 20; i++) await h.postMessage("core_version\\n{}");
        batches.push((performance.now() - a) / 20);
      }
      batches.sort((x, y) => x - y);
      done({ median: batches[25], p95: batches[47] });
    })().catch((e) => done({ error: String(e) }));`);
  console.log(`small command round trip (1000 calls): median ${rt.median.toFixed(3)} ms, p95 ${rt.p95.toFixed(3)} ms`);

  const burst = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.corvane;
    const a = performance.now();
    Promise.all(Array.from({ length: 10000 }, () => h.postMessage("core_version\\n{}")))
      .then(() => done({ ms: performance.now() - a }), (e) => done({ error: String(e) }));`);
  console.log(`10,000 small commands issued together: ${burst.ms.toFixed(0)} ms`);

  started = s.processes();
  const program = started.find((p) => p.name === 'corvane-desktop');
  if (!program) throw new Error('the program this run started is not among the driver\'s processes');
  const pid = program.pid;
  const before = peakKiB(pid);
  const big = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const h = window.webkit.messageHandlers.corvane;
    (async () => {
      const n = 10 * 1024 * 1024;
      const bytes = new Uint8Array(n);
      for (let i = 0; i < n; i++) bytes[i] = (i * 31) & 255;
      const a = performance.now();
      const args = '{"blob":[' + bytes.join(',') + '],"vaultId":"bench"}';
      const b = performance.now();
      await h.postMessage("storage_write_vault\\n" + args);
      const c = performance.now();
      const text = await h.postMessage('storage_read_vault\\n{"vaultId":"bench"}');
      const d = performance.now();
      const back = JSON.parse(text);
      const e = performance.now();
      let same = back.length === n;
      for (let i = 0; same && i < n; i++) same = back[i] === bytes[i];
      done({ encode: b - a, write: c - b, read: d - c, decode: e - d, same });
    })().catch((e) => done({ error: String(e) }));`);
  if (big.error) throw new Error(big.error);
  console.log(`10 MiB byte array: page encodes ${big.encode.toFixed(0)} ms, to native and written ${big.write.toFixed(0)} ms`);
  console.log(`10 MiB byte array: read and back to the page ${big.read.toFixed(0)} ms, page decodes ${big.decode.toFixed(0)} ms, identical: ${big.same}`);
  console.log(`corvane-desktop peak memory: ${mib(before)} MiB before, ${mib(peakKiB(pid))} MiB after`);
  started = s.processes();
  const web = started.filter((p) => p.name === 'WebKitWebProcess');
  if (!web.length) throw new Error('no web process below the program this run started');
  for (const w of web) {
    console.log(`web process ${w.pid}: peak ${mib(peakKiB(w.pid))} MiB, now ${mib(pssKiB(w.pid))} MiB PSS`);
  }
  const whole = started.reduce((sum, p) => sum + pssKiB(p.pid), 0);
  console.log(`the program's processes together: ${mib(whole)} MiB PSS (${started.map((p) => p.name).join(', ')})`);
} finally {
  started = [...started, ...s.processes()];
  await s.stop();
  killSame(started);
}
