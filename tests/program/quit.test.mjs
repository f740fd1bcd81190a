// Quitting ends the program's own threads in order and exits with status 0: from the tray menu and from Ctrl+Q,
// with a browser connected to the link and a vault save in flight, the socket file goes and the vault stays whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { Session, bin, pidsOf, screenshot, trayClick, trayMenu, visibleWindows, waitFor } from './driver.mjs';

const T = process.env.CORVANE_TMP;
const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
const SIZE = 8 * 1024 * 1024;

// The program behind WebDriver, started through a script that writes down its exit status.
function wrapper(name) {
  const status = `${T}/${name}.status`;
  const script = `${T}/${name}.sh`;
  writeFileSync(script, `#!/bin/sh\n"${bin}/corvane-desktop" "$@"\necho $? > '${status}'\n`);
  chmodSync(script, 0o755);
  return { script, status };
}

// Writes vault `quit` with SIZE bytes of `seed`'s pattern through the page's byte bridge; `wait` false leaves the
// call in flight.
const writeVault = (s, seed, wait) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [seed, size, wait] = arguments;
     const enc = new TextEncoder();
     const u32 = (n) => { const b = new Uint8Array(4); new DataView(b.buffer).setUint32(0, n, true); return b; };
     const json = enc.encode('{"vaultId":"quit"}'), key = enc.encode('blob');
     const data = new Uint8Array(size);
     for (let i = 0; i < size; i++) data[i] = (i * 131 + seed) & 255;
     const frame = [u32(json.length), json, u32(key.length), key, u32(size), data];
     const call = new Promise((res, rej) => window.__corvaneBytes('storage_write_vault', frame, res, rej));
     if (wait) call.then(() => done('written'), (e) => done(String(e))); else done('sent');`,
    [seed, SIZE, wait],
  );

const pattern = (seed) => {
  const b = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i++) b[i] = (i * 131 + seed) & 255;
  return b;
};

for (const way of ['tray', 'ctrl+q']) {
  test(`quitting from ${way === 'tray' ? 'the tray menu' : 'Ctrl+Q'} stops cleanly with a browser and a save`, async (t) => {
    await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
    const name = way === 'tray' ? 'quit-tray' : 'quit-keys';
    const data = `${T}/${name}-data`;
    mkdirSync(data, { recursive: true });
    const dir = `${data}/app.corvane.desktop`;
    const sock = `${dir}/corvane.sock`;
    const { script, status } = wrapper(name);
    // Keyboard focus is a window manager's business.
    const wm = way === 'ctrl+q' ? spawn('openbox', ['--sm-disable'], { stdio: 'ignore' }) : null;
    const s = await Session.start([], { ...english, XDG_DATA_HOME: data }, script);
    t.after(async () => {
      await s.stop().catch(() => {});
      for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
      wm?.kill();
    });
    await waitFor('main window', () => visibleWindows('Corvane').length === 1, 30000);
    await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
    await waitFor('tray menu', () => trayMenu().length === 4);
    await waitFor('link socket', () => existsSync(sock));

    // A browser on the link, still in its opening: quitting must not wait out its 30-second deadline.
    const browser = connect(sock);
    const browserClosed = new Promise((resolve) => browser.on('close', resolve));
    browser.on('error', () => {});
    await new Promise((resolve) => browser.on('connect', resolve));

    assert.equal(await writeVault(s, 1, true), 'written');
    assert.equal(await writeVault(s, 2, false), 'sent');
    if (way === 'tray') {
      trayClick('Quit Corvane');
    } else {
      const [main] = visibleWindows('Corvane');
      screenshot('quit-before-ctrl-q');
      execFileSync('xdotool', ['windowactivate', '--sync', main, 'key', '--clearmodifiers', 'ctrl+q']);
    }

    await waitFor('exit status', () => existsSync(status), 30000);
    assert.equal(readFileSync(status, 'utf8').trim(), '0');
    await browserClosed;
    assert.equal(existsSync(sock), false, 'the socket file is removed');
    const vault = readFileSync(`${dir}/vaults/quit.vlt`);
    assert.ok(vault.equals(pattern(2)) || vault.equals(pattern(1)), 'the vault is one whole write');
    assert.deepEqual(
      readdirSync(`${dir}/vaults`).filter((f) => f.includes('.tmp')),
      [],
      'no temporary file is left',
    );
  });
}
