import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  Session, alive, bin, closeWindow, pidsOf, readLog, screenshot, visibleWindows, waitFor,
} from './driver.mjs';

test('the program starts, serves its pages and keeps running in the tray', async (t) => {
  const s = await Session.start();
  t.after(async () => {
    await s.stop();
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });

  await waitFor('main window', () => visibleWindows('Corvane').length === 1);
  assert.equal(visibleWindows('Corvane Quick Access').length, 0, 'the quick-search panel starts hidden');

  await t.test('the page comes from the program scheme', async () => {
    await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
    assert.equal(await s.cmd('GET', '/url'), 'corvane://localhost/index.html');
    const heading = await waitFor('heading', () => s.execute('return document.querySelector("h1")?.textContent'));
    assert.match(heading, /Corvane/);
  });

  await t.test('the content-security policy blocks inline script', async () => {
    const ran = await s.execute(`
      const el = document.createElement('script');
      el.textContent = 'window.__inlineRan = true';
      document.head.appendChild(el);
      return window.__inlineRan === true;`);
    assert.equal(ran, false);
  });

  await t.test('commands round-trip through the bridge', async () => {
    assert.deepEqual(await s.invoke('core_version'), { ok: '0.1.0' });
    assert.deepEqual(await s.invoke('core_versioN'), { error: 'Command core_versioN not found' });
    assert.deepEqual(await s.invoke('tray_theme', { dark: 1 }), {
      error: 'invalid args `dark` for command `tray_theme`: invalid type: integer `1`, expected a boolean',
    });
  });

  await t.test('native events reach the page as data', async () => {
    await s.execute(`
      window.__events = [];
      const previous = window.__corvaneEvent;
      window.__corvaneEvent = (name, payload) => { window.__events.push([name, payload]); previous?.(name, payload); };`);
    assert.deepEqual(await s.invoke('spotlight_open_entry', { id: `x"');alert(1);//` }), { ok: null });
    const events = await waitFor('navigate event', async () => {
      const got = await s.execute('return window.__events');
      return got.length > 0 && got;
    });
    assert.equal(events[0][0], 'navigate');
    assert.deepEqual(JSON.parse(events[0][1]), { href: `/vault/x"');alert(1);//` });
  });

  screenshot('main');
  assert.match(readLog(), /corvane_desktop_lib: started/);

  await t.test('closing "main" hides it and the program stays', async () => {
    const [pid] = pidsOf('corvane-desktop');
    assert.ok(pid, 'program running');
    closeWindow(visibleWindows('Corvane')[0]);
    await waitFor('main hidden', () => visibleWindows('Corvane').length === 0);
    await sleep(500);
    assert.ok(alive(pid), 'the process keeps running');

    // A second launch brings "main" back and ends itself.
    execFileSync(`${bin}/corvane-desktop`, [], { timeout: 15000 });
    await waitFor('main shown again', () => visibleWindows('Corvane').length === 1);
    assert.deepEqual(pidsOf('corvane-desktop'), [pid]);
  });
});

test('--hidden starts without a visible window', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const logged = readLog().length;
  const child = spawn(`${bin}/corvane-desktop`, ['--hidden'], { stdio: 'ignore' });
  t.after(() => child.kill('SIGKILL'));
  await waitFor('start-up logged', () => /corvane_desktop_lib: started/.test(readLog().slice(logged)));
  await sleep(500);
  assert.equal(child.exitCode, null, 'still running');
  assert.equal(visibleWindows('Corvane').length, 0);
  assert.equal(visibleWindows('Corvane Quick Access').length, 0);
  screenshot('hidden');
});
