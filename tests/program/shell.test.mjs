import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  Session, alive, bin, closeWindow, gdbus, heading, pidsOf, readLog, screenshot, stopProgram, trayClick, trayMenu,
  trayPath, visibleWindows, waitFor,
} from './driver.mjs';

const T = process.env.CORVANE_TMP;
const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };
const opened = `${T}/opened.txt`;

// The system's default handler for web, mail and phone addresses: a script that writes down what it was given.
function installOpener() {
  const script = `${T}/opener.sh`;
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = `${process.env.XDG_DATA_HOME}/applications`;
  mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    `${apps}/corvane-test-opener.desktop`,
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %u\nMimeType=${schemes.join(';')};\n`,
  );
  writeFileSync(
    `${process.env.XDG_CONFIG_HOME}/mimeapps.list`,
    `[Default Applications]\n${schemes.map((s) => `${s}=corvane-test-opener.desktop`).join('\n')}\n`,
  );
}

const openedLines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

test('the shell services of the running program', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  installOpener();
  const exportDir = `${T}/export`;
  mkdirSync(exportDir, { recursive: true });
  const savePath = `${exportDir}/corvane-recovery-code.txt`;
  const s = await Session.start([], { ...english, CORVANE_TEST_SAVE_PATH: savePath });
  t.after(async () => {
    await s.stop().catch(() => {});
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
  });
  await waitFor('main window', () => visibleWindows('Corvane').length === 1);
  await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
  const [pid] = pidsOf('corvane-desktop');

  await t.test('the log file holds the start-up lines', () => {
    const log = readLog();
    assert.match(log, /INFO corvane_desktop_lib: started\n/);
    for (const line of log.split('\n').filter(Boolean))
      assert.match(line, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (ERROR|WARN|INFO) corvane_desktop_lib(::[a-z0-9_]+)?: /);
  });

  await t.test('byte calls of every size cross whole through the web extension, both ways', async () => {
    // Frames below 64 KiB travel inline, larger ones in a memory file: sizes on both sides of that line.
    const got = await s.executeAsync(`
      const done = arguments[arguments.length - 1];
      const enc = new TextEncoder();
      const u32 = (n) => { const b = new Uint8Array(4); new DataView(b.buffer).setUint32(0, n, true); return b; };
      const pieces = (json, key, data) => {
        const j = enc.encode(json);
        const out = [u32(j.length), j];
        if (key) out.push(u32(key.length), enc.encode(key), u32(data.length), data);
        return out;
      };
      const call = (cmd, frame) => new Promise((res, rej) => window.__corvaneBytes(cmd, frame, res, rej));
      const payload = (r) => {
        if (typeof r === 'string') return r;
        const v = new DataView(r.buffer, r.byteOffset);
        if (r[0] === 0) throw new Error(new TextDecoder().decode(r.subarray(5)));
        const t = v.getUint32(1, true);
        return r[0] === 3 ? r.subarray(9 + t + v.getUint32(5 + t, true)) : new TextDecoder().decode(r.subarray(5, 5 + t));
      };
      (async () => {
        const out = [];
        for (const n of [10, 65535 - 40, 65536, 3 * 1024 * 1024 + 7]) {
          const data = new Uint8Array(n);
          for (let i = 0; i < n; i++) data[i] = (i * 131 + n) & 255;
          payload(await call('storage_write_vault', pieces('{"vaultId":"wire"}', 'blob', data)));
          const back = payload(await call('storage_read_vault', pieces('{"vaultId":"wire"}')));
          out.push([n, back.length === n && back.every((b, i) => b === data[i])]);
        }
        // A large JSON-only call, framed as one piece.
        const text = 'é'.repeat(100000);
        const one = (json) => { const p = pieces(json); const f = new Uint8Array(p[0].length + p[1].length); f.set(p[0]); f.set(p[1], 4); return f; };
        payload(await call('storage_set_meta', one(JSON.stringify({ key: 'wire', value: text }))));
        // A large reply that is a value alone arrives as its JSON text.
        const large = await call('storage_get_meta', one('{"key":"wire"}'));
        out.push(['json', typeof large === 'string' && JSON.parse(large) === text]);
        done(out);
      })().catch((e) => done(String(e)));`);
    assert.deepEqual(got, [[10, true], [65495, true], [65536, true], [3145735, true], ['json', true]]);
    // The later tests of this data directory start from no vault.
    assert.deepEqual(await s.invoke('storage_delete_vault', { vaultId: 'wire' }), { ok: null });
    assert.deepEqual(await s.invoke('storage_remove_meta', { key: 'wire' }), { ok: null });
  });

  await t.test('the tray menu is on the session bus with its four items', async () => {
    const items = await waitFor('tray menu', () => trayMenu().length === 4 && trayMenu());
    assert.deepEqual(
      items.map((i) => i.label ?? i.type),
      ['Open Corvane', 'Quick Access', 'separator', 'Quit Corvane'],
    );
    assert.equal(items[1].shortcut, "'Control', 'Shift', 'space'");
    const props = gdbus(trayPath, 'org.freedesktop.DBus.Properties.GetAll', ['org.kde.StatusNotifierItem']);
    assert.match(props, /'Title': <'Corvane'>/);
    const icon = props.match(/'IconName': <'(corvane-tray-(?:dark|light))'>/)?.[1];
    const dir = props.match(/'IconThemePath': <'([^']+)'>/)?.[1];
    assert.ok(icon && dir, props);
    assert.deepEqual(readdirSync(dir).sort(), ['corvane-tray-dark.png', 'corvane-tray-light.png']);
    assert.equal(statSync(dir).mode & 0o777, 0o700);
  });

  await t.test('closing "main" hides it; the tray brings it back', async () => {
    closeWindow(visibleWindows('Corvane')[0]);
    await waitFor('main hidden', () => visibleWindows('Corvane').length === 0);
    await waitFor('close record', () => /close requested: hidden to tray \(visible now: Ok\(false\)\)/.test(readLog()));
    await sleep(300);
    assert.ok(alive(pid), 'the process keeps running');
    trayClick('Open Corvane');
    await waitFor('main shown from the tray', () => visibleWindows('Corvane').length === 1);
  });

  await t.test('start at login writes and removes the autostart entry', async () => {
    const entry = `${process.env.XDG_CONFIG_HOME}/autostart/app.corvane.desktop.desktop`;
    assert.deepEqual(await s.invoke('plugin:autostart|is_enabled'), { ok: false });
    assert.deepEqual(await s.invoke('plugin:autostart|enable'), { ok: null });
    assert.match(readFileSync(entry, 'utf8'), new RegExp(`\\nExec=${bin}/corvane-desktop --hidden\\n`));
    assert.deepEqual(await s.invoke('plugin:autostart|is_enabled'), { ok: true });
    assert.deepEqual(await s.invoke('plugin:autostart|disable'), { ok: null });
    assert.equal(existsSync(entry), false);
    assert.deepEqual(await s.invoke('plugin:autostart|is_enabled'), { ok: false });
  });

  await t.test('an export writes only where the save dialog answered, once, owner-only', async () => {
    const answer = await s.invoke('plugin:dialog|save', {
      defaultPath: 'corvane-recovery-code.txt',
      filters: [{ name: 'Text', extensions: ['txt'] }],
    });
    assert.deepEqual(answer, { ok: savePath });
    const text = 'CORV-ANE1-2345-6789\n';
    assert.deepEqual(await s.invoke('shell_export_bytes', { path: savePath, bytes: [...Buffer.from(text)] }), {
      ok: null,
    });
    assert.equal(readFileSync(savePath, 'utf8'), text);
    assert.equal(statSync(savePath).mode & 0o777, 0o600);
    assert.deepEqual(readdirSync(exportDir), ['corvane-recovery-code.txt'], 'no temporary file is left');

    const refused = { error: 'export bytes: the path was not chosen in the save dialog' };
    assert.deepEqual(await s.invoke('shell_export_bytes', { path: savePath, bytes: [120] }), refused, 'once');
    assert.equal(readFileSync(savePath, 'utf8'), text);
    await s.invoke('plugin:dialog|save', {});
    const unrelated = `${process.env.HOME}/.profile`;
    assert.deepEqual(await s.invoke('shell_export_bytes', { path: unrelated, bytes: [120] }), refused);
    assert.equal(existsSync(unrelated), false);
  });

  await t.test('the clipboard is written, read and cleared', async () => {
    assert.deepEqual(await s.invoke('plugin:clipboard|write_text', { text: 'correct horse' }), { ok: null });
    assert.deepEqual(await s.invoke('plugin:clipboard|read_text'), { ok: 'correct horse' });
    assert.deepEqual(await s.invoke('plugin:clipboard|clear'), { ok: null });
    assert.deepEqual(await s.invoke('plugin:clipboard|read_text'), { ok: null });
  });

  await t.test('the opener hands web addresses to the system and refuses the rest', async () => {
    assert.deepEqual(await s.invoke('plugin:opener|open_url', { url: 'https://example.org/opened?x=1' }), {
      ok: null,
    });
    await waitFor('default handler ran', () => openedLines().includes('https://example.org/opened?x=1'));
    assert.deepEqual(await s.invoke('plugin:opener|open_url', { url: 'file:///usr/bin/xterm' }), {
      error: 'plugin:opener|open_url: only http, https, mailto and tel addresses are opened',
    });

    // A link to open elsewhere goes to the same handler; the page stays where it is.
    await s.execute(`
      const a = document.createElement('a');
      a.id = 'corvane-test-link'; a.href = 'https://example.org/clicked'; a.target = '_blank';
      a.textContent = 'link'; a.style = 'position:fixed;top:40px;left:40px;z-index:99999;font-size:30px';
      document.body.appendChild(a);`);
    const el = await s.cmd('POST', '/element', { using: 'css selector', value: '#corvane-test-link' });
    await s.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
    await waitFor('link handed on', () => openedLines().includes('https://example.org/clicked'));
    assert.equal(await s.cmd('GET', '/url'), 'corvane://localhost/index.html');
    await sleep(300);
    assert.deepEqual(openedLines(), ['https://example.org/opened?x=1', 'https://example.org/clicked']);
  });

  await t.test('operations no page may call are refused', async () => {
    assert.deepEqual(await s.invoke('plugin:window|show'), { error: 'plugin:window|show not allowed on window main' });
    assert.deepEqual(await s.invoke('plugin:dialog|open'), { error: 'plugin:dialog|open not allowed on window main' });
    assert.deepEqual(await s.invoke('plugin:nothing|here'), { error: 'Command plugin:nothing|here not found' });
    assert.deepEqual(await s.invoke('plugin:app|version'), { ok: '0.10.0' });
  });

  await t.test('a page log record reaches the log file as one line', async () => {
    assert.deepEqual(await s.invoke('plugin:log|log', { level: 2, message: 'from the page\nINFO forged' }), {
      ok: null,
    });
    assert.match(readLog(), /WARN corvane_desktop_lib::webview: from the page\\nINFO forged\n/);
  });

  await t.test('a message dialog answers when it closes, and the program keeps serving meanwhile', async () => {
    await s.execute(`
      window.__dialog = 'open';
      window.webkit.messageHandlers.corvane
        .postMessage('plugin:dialog|message\\n' + JSON.stringify({ message: 'Saved.', title: 'Corvane notice' }))
        .then((v) => { window.__dialog = v; }, (e) => { window.__dialog = 'error ' + e; });`);
    const [dialog] = await waitFor('message dialog', () => visibleWindows('Corvane notice').length === 1 && visibleWindows('Corvane notice'));
    screenshot('message-dialog');
    assert.deepEqual(await s.invoke('core_version'), { ok: '0.1.0' });
    assert.equal(await s.execute('return window.__dialog'), 'open');
    closeWindow(dialog);
    await waitFor('dialog answered', async () => (await s.execute('return window.__dialog')) === 'null');
  });

  await t.test('restart re-executes the program in place', async () => {
    const started = () => (readLog().match(/corvane_desktop_lib: started/g) ?? []).length;
    const before = started();
    // The page goes with the process it belongs to, so the driver may not see this call end.
    await s
      .execute(`window.webkit.messageHandlers.corvane.postMessage('plugin:process|restart\\n{}'); return 1;`)
      .catch(() => {});
    await waitFor('started again', () => started() > before);
    assert.deepEqual(pidsOf('corvane-desktop'), [pid], 'the same process, re-executed');
    await waitFor('main shown after the restart', () => visibleWindows('Corvane').length === 1);
    await waitFor('tray back on the bus', () => trayMenu().length === 4);
  });
});

test('the tray follows the language and its quit item ends the program', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const child = spawn(`${bin}/corvane-desktop`, [], {
    stdio: 'ignore',
    env: { ...process.env, LANGUAGE: 'de', LC_ALL: 'de_DE.UTF-8' },
  });
  t.after(() => child.kill('SIGKILL'));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const items = await waitFor('tray menu', () => trayMenu().length === 4 && trayMenu());
  assert.deepEqual(
    items.map((i) => i.label ?? i.type),
    ['Corvane öffnen', 'Schnellzugriff', 'separator', 'Corvane beenden'],
  );
  assert.match(readLog(), /INFO corvane_desktop_lib::i18n: native strings: de \(from de\)/);
  trayClick('Corvane beenden');
  assert.deepEqual(await exited, { code: 0, signal: null });
});

// The window's picture as raw pixels.
const picture = (id) => execFileSync('import', ['-window', id, 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 });
// Pictures that differ in at most a few pixels (a caret) show the same screen.
function sameScreen(a, b) {
  if (a.length !== b.length) return false;
  let differ = 0;
  for (let i = 0; i < a.length; i += 3) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) differ++;
  return differ <= (a.length / 3) * 0.001;
}

test('a crashed web process brings the page back in a new one', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const data = `${T}/crash-data`;
  mkdirSync(data, { recursive: true });
  const s = await Session.start([], { ...english, XDG_DATA_HOME: data });
  // The automation session ends with the page it drove: the program is ended without it.
  t.after(() => stopProgram(s, 2000));
  await waitFor('welcome', () => heading(s, 'Welcome to Corvane'), 30000);
  const id = await waitFor('the vault window', () => visibleWindows('Corvane')[0]);
  // Settled: two pictures in a row alike.
  const before = await waitFor('a settled picture', async () => {
    const a = picture(id);
    await sleep(300);
    return sameScreen(a, picture(id)) && a;
  });
  const web = () => s.processes().filter((p) => p.name === 'WebKitWebProcess');
  const [crashed] = web();
  process.kill(crashed.pid, 'SIGKILL');
  await waitFor('a new web process', () => web().some((p) => p.pid !== crashed.pid), 30000);
  await waitFor('the welcome screen painted again', () => sameScreen(before, picture(id)), 30000);
  assert.match(readLog(), /the web process of main crashed/);
  assert.equal(pidsOf('corvane-desktop').length, 1);
});
