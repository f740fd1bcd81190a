import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, pidsOf, waitFor } from './driver.mjs';

test('the main view never leaves the program pages', async (t) => {
  const s = await Session.start();
  t.after(async () => {
    await s.stop();
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
  for (const target of ['https://example.com/', 'file:///etc/passwd', 'data:text/html,<p>x</p>', 'about:blank']) {
    await s.execute('window.__marker = 1; location.href = arguments[0];', [target]);
    await sleep(300);
    assert.equal(await s.cmd('GET', '/url'), 'corvane://localhost/index.html', target);
    assert.equal(await s.execute('return window.__marker'), 1, `${target} replaced the document`);
  }
  // A page of the program's own scheme that does not exist answers 404 rather than anything else.
  const status = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    fetch('/no/such/asset.js').then((r) => done([r.status, r.headers.get('content-type')]), (e) => done(String(e)));`);
  assert.deepEqual(status, [404, 'text/plain; charset=utf-8']);
  const css = await s.executeAsync(`
    const done = arguments[arguments.length - 1];
    const href = document.querySelector('link[rel=stylesheet]').href;
    fetch(href).then((r) => done([r.headers.get('content-type'), r.headers.get('content-security-policy')]));`);
  assert.equal(css[0], 'text/css; charset=utf-8');
  assert.match(css[1], /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; style-src/);
});
