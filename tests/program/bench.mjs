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
  // The same through the web extension's byte calls, the way a save of a few entries or the index crosses.
  const bt = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    if (!window.__corvaneBytes) return done({ missing: true });
    const json = new TextEncoder().encode('{}');
    const length = new Uint8Array([json.length, 0, 0, 0]);
    const one = () => new Promise((res, rej) => window.__corvaneBytes('core_version', [length, json], res, rej));
    (async () => {
      for (let i = 0; i < 50; i++) await one();
      const batches = [];
      for (let b = 0; b < 50; b++) {
        const a = performance.now();
        for (let i = 0; i < 20; i++) await one();
        batches.push((performance.now() - a) / 20);
      }
      batches.sort((x, y) => x - y);
      done({ median: batches[25], p95: batches[47] });
    })().catch((e) => done({ error: String(e) }));`);
  if (bt.error) throw new Error(bt.error);
  if (!bt.missing) {
    console.log(`small byte call round trip (1000 calls): median ${bt.median.toFixed(3)} ms, p95 ${bt.p95.toFixed(3)} ms`);
  }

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
  // Byte arrays cross as the pages send them: one message each way through the program's web extension (or as
  // request and response bodies on the program's own scheme without it), framed as the pages frame them.
  const big = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const call = async (cmd, json, key, data) => {
      // In pieces, as the pages send a large argument: the bytes are not copied into one frame first.
      const enc = new TextEncoder();
      const u32 = (n) => { const b = new Uint8Array(4); new DataView(b.buffer).setUint32(0, n, true); return b; };
      const j = enc.encode(json);
      const pieces = [u32(j.length), j];
      if (key) pieces.push(u32(key.length), enc.encode(key), u32(data.length), data);
      const r = window.__corvaneBytes
        ? await new Promise((res, rej) => window.__corvaneBytes(cmd, pieces, res, (t) => rej(new Error(t))))
        : new Uint8Array(await (await fetch('/__bridge/' + cmd, { method: 'POST', body: new Blob(pieces) })).arrayBuffer());
      if (typeof r === 'string') return null;  // a value alone arrives as its JSON text
      const rv = new DataView(r.buffer);
      if (r[0] === 0) throw new Error(new TextDecoder().decode(r.subarray(5)));
      const t = rv.getUint32(1, true), kl = r[0] === 3 ? rv.getUint32(5 + t, true) : 0;
      return r[0] === 3 ? r.subarray(9 + t + kl) : null;
    };
    (async () => {
      const n = 10 * 1024 * 1024;
      const bytes = new Uint8Array(n);
      for (let i = 0; i < n; i++) bytes[i] = (i * 31) & 255;
      const runs = [];
      let same = true;
      for (let i = 0; i < 3; i++) {
        const a = performance.now();
        await call('storage_write_vault', '{"vaultId":"bench"}', 'blob', bytes);
        const b = performance.now();
        const back = await call('storage_read_vault', '{"vaultId":"bench"}');
        const c = performance.now();
        same = same && back.length === n && back[12345] === bytes[12345] && back[n - 1] === bytes[n - 1];
        // The crossing alone: a call whose arguments are read in full and then refused.
        let crossed = NaN;
        try {
          await call('storage_write_vault', '{"vaultId":"../refused"}', 'blob', bytes);
        } catch {
          crossed = performance.now() - c;
        }
        runs.push({ write: b - a, read: c - b, crossed });
      }
      const med = (k) => runs.map((r) => r[k]).sort((x, y) => x - y)[1];
      done({ write: med('write'), read: med('read'), crossed: med('crossed'), same });
    })().catch((e) => done({ error: String(e) }));`);
  if (big.error) throw new Error(big.error);
  console.log(`10 MiB byte array (median of 3): page to native and written ${big.write.toFixed(0)} ms`);
  console.log(`10 MiB byte array (median of 3): read and back to the page ${big.read.toFixed(0)} ms, identical: ${big.same}`);
  console.log(`10 MiB byte array (median of 3): page to native, read in full and refused ${big.crossed.toFixed(0)} ms`);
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
