// Figures for the real web view: small-command round trips and a 10 MiB byte array through the bridge.
import { readFileSync } from 'node:fs';
import { Session, pidsOf, waitFor } from './driver.mjs';

function peakKiB(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

const s = await Session.start();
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

  const [pid] = pidsOf('corvane-desktop');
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
  console.log(`corvane-desktop peak memory: ${(before / 1024).toFixed(0)} MiB before, ${(peakKiB(pid) / 1024).toFixed(0)} MiB after`);
  const web = pidsOf('WebKitWebProcess').map(peakKiB);
  if (web.length) console.log(`web process peak memory: ${(Math.max(...web) / 1024).toFixed(0)} MiB`);
} finally {
  await s.stop();
  for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
}
