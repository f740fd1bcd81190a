// Figures for the quick-search panel's page in the program's own web view, over an index of 10,000 entries:
// from a keystroke in the search field to the new hits painted (the search through the bridge, the native
// search and the page's render), and to the frame after it. The program's web view only lets the driver reach the main window,
// so the panel's page is loaded there; it calls the same commands as in its own window.
import { Session, killSame, waitFor } from './driver.mjs';

const ENTRIES = 10000;
const KEYSTROKES = 150;

const percentile = (values, p) => {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(p * (v.length - 1))];
};

const s = await Session.start();
let started = [];
try {
  await s.cmd('POST', '/timeouts', { script: 600_000 });
  await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
  started = s.processes();
  const entries = Array.from({ length: ENTRIES }, (_, i) => ({
    type: 'login',
    id: `id-${i}`,
    hostnames: [`site${i % 997}.example.com`],
    name: `Harbour ${i}`,
    username: `user${i}@example.com`,
    password: `pw-${i}`,
    autofillEnabled: true,
  }));
  const pushed = await s.invoke('link_set_index', { entries });
  if (!('ok' in pushed)) throw new Error(`index not pushed: ${pushed.error}`);

  await s.cmd('POST', '/url', { url: 'corvane://localhost/spotlight.html' });
  await waitFor('panel field', () =>
    s.execute(`return document.querySelector('input[aria-label="Search your vault"]') !== null;`),
  );

  // Each keystroke types a query whose first hit is new, so the list always changes; the time runs from the
  // input event to the frame after the list shows that hit.
  const times = await s.executeAsync(
    `const [count] = arguments;
     const done = arguments[arguments.length - 1];
     const field = document.querySelector('input[aria-label="Search your vault"]');
     const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     const firstHit = () => document.querySelector('[role="option"] span')?.textContent;
     const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
     (async () => {
       const out = [];
       for (let k = 0; k < count; k++) {
         const want = 'Harbour ' + ((k * 7919) % 10000);
         const shown = new Promise((resolve) => {
           const seen = new MutationObserver(() => {
             if (firstHit() === want) {
               seen.disconnect();
               resolve();
             }
           });
           seen.observe(document.body, { subtree: true, childList: true, characterData: true });
         });
         const start = performance.now();
         setValue.call(field, want.toLowerCase());
         field.dispatchEvent(new Event('input', { bubbles: true }));
         await shown;
         const listed = performance.now() - start;
         await frame();
         out.push([listed, performance.now() - start]);
       }
       return out;
     })().then(done, (e) => done(String(e)));`,
    [KEYSTROKES],
  );
  if (!Array.isArray(times)) throw new Error(`panel bench failed: ${times}`);
  const listed = times.map(([l]) => l);
  const painted = times.map(([, p]) => p);
  console.log(`panel keystroke to hits in the page (${ENTRIES} entries) median: ${percentile(listed, 0.5).toFixed(1)} ms`);
  console.log(`panel keystroke to hits in the page p99: ${percentile(listed, 0.99).toFixed(1)} ms`);
  console.log(`panel keystroke to the next frame after the hits median: ${percentile(painted, 0.5).toFixed(1)} ms`);
  console.log(`panel keystroke to the next frame after the hits p99: ${percentile(painted, 0.99).toFixed(1)} ms`);
} finally {
  await s.stop().catch(() => {});
  killSame(started);
}
