// End to end through a real browser: headless Debian Chromium loads a small test extension, finds the host
// manifest where the link code wrote it, starts corvane-proxy through native messaging, pairs with a code,
// queries over a sealed session and receives a fill asked for by the quick-search panel's command.
//
// usage: node tests/link/e2e/browser_e2e.mjs BIN_DIR     (run from the repository root)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';
import { Initiator, keypair, pairingPsk } from './noise.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../../..');
const bin = path.resolve(process.argv[2] ?? 'build/bin');
const require = createRequire(path.join(root, 'web/package.json'));
const { chromium } = require('playwright-core');

const T = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-link-e2e-'));
const env = {
  ...process.env,
  HOME: path.join(T, 'home'),
  XDG_DATA_HOME: path.join(T, 'data'),
  XDG_CONFIG_HOME: path.join(T, 'config'),
  XDG_STATE_HOME: path.join(T, 'state'),
};
const dataDir = path.join(T, 'data', 'app.corvane.desktop');
const profile = path.join(T, 'config', 'chromium'); // Chromium's profile root under XDG_CONFIG_HOME
for (const d of [env.HOME, dataDir, profile]) fs.mkdirSync(d, { recursive: true });

// The desktop side: the real dispatcher and link code, commands on standard input.
const desktop = spawn(path.join(bin, 'corvane-cmd'), ['--data-dir', dataDir, '--log', '--stdio', '--link'], { env });
let log = '';
desktop.stderr.on('data', (d) => (log += d));
const replies = readline.createInterface({ input: desktop.stdout });
const pending = [];
replies.on('line', (line) => pending.shift()(JSON.parse(line)));
function call(cmd, args = {}, window = 'main') {
  return new Promise((resolve) => {
    pending.push(resolve);
    desktop.stdin.write(JSON.stringify({ cmd, args, window }) + '\n');
  });
}
async function ok(cmd, args, window) {
  const r = await call(cmd, args, window);
  assert.ok('ok' in r, `${cmd}: ${JSON.stringify(r)}`);
  return r.ok;
}

let context;
try {
  for (let i = 0; !fs.existsSync(path.join(dataDir, 'corvane.sock')); i++) {
    assert.ok(i < 200, 'the link never listened');
    await new Promise((r) => setTimeout(r, 50));
  }
  const manifestPath = path.join(profile, 'NativeMessagingHosts', 'app.corvane.desktop.json');
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  assert.equal(manifest.path, path.join(bin, 'corvane-proxy'));

  const extension = path.join(here, 'extension');
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    env,
    args: [
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      `--disable-extensions-except=${extension}`,
      `--load-extension=${extension}`,
    ],
  });
  const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker', { timeout: 30000 }));
  assert.ok(worker.url().startsWith(`chrome-extension://${manifest.allowed_origins[0].split('/')[2]}/`), worker.url());

  const port = {
    open: () => worker.evaluate(() => globalThis.link.open()),
    send: (m) => worker.evaluate((msg) => globalThis.link.send(msg), m),
    next: () => worker.evaluate(() => globalThis.link.next()),
    close: () => worker.evaluate(() => globalThis.link.close()),
  };

  // Pairing with the code the desktop shows.
  const code = await ok('pairing_begin');
  const keys = keypair();
  await port.open();
  await port.send({ kind: 'pair', v: 1, label: 'Chromium end to end' });
  const xx = new Initiator('XXpsk3', keys, { psk: pairingPsk(code) });
  await port.send({ message: xx.write().message.toString('base64') });
  const second = await port.next();
  assert.equal(second.ok, true, JSON.stringify(second));
  xx.read(Buffer.from(second.message, 'base64'));
  await port.send({ message: xx.write().message.toString('base64') });
  assert.deepEqual(await port.next(), { ok: true, done: true });
  const listed = await ok('pairing_list');
  assert.deepEqual(
    listed.map((p) => [p.publicKey, p.label]),
    [[keys.pub.toString('base64'), 'Chromium end to end']],
  );
  const desktopKey = xx.rs;
  await port.close();

  // A later connection: hello and KK with the pinned key, then sealed requests.
  await ok('crypto_generate_vek');
  await ok('link_set_index', {
    entries: [
      {
        id: 'e1',
        type: 'login',
        name: 'Example',
        hostnames: ['example.com'],
        username: 'alice',
        password: 'pw-1',
        totp: null,
      },
    ],
  });
  await port.open();
  await port.send({ kind: 'hello', v: 1, publicKey: keys.pub.toString('base64') });
  const kk = new Initiator('KK', keys, { rs: desktopKey });
  await port.send({ message: kk.write().message.toString('base64') });
  const hello = await port.next();
  assert.equal(hello.done, true, JSON.stringify(hello));
  kk.read(Buffer.from(hello.message, 'base64'));
  const request = async (r) => {
    await port.send({ sealed: kk.seal(JSON.stringify(r)) });
    return JSON.parse(kk.open((await port.next()).sealed));
  };
  const found = await request({ op: 'query', hostname: 'example.com' });
  assert.deepEqual(found, { ok: true, matches: [{ id: 'e1', name: 'Example', secondary: 'alice' }] });

  // The panel asks the connected browser to fill the active tab.
  await port.send({ sealed: kk.seal(JSON.stringify({ op: 'activeTab', hostname: 'login.example.com' })) });
  await request({ op: 'syncIdentity' }); // the report has been taken once this is answered
  assert.equal(await ok('spotlight_active_tab', {}, 'spotlight'), 'login.example.com');
  assert.equal(await ok('spotlight_request_fill', { id: 'e1' }, 'spotlight'), null);
  const fill = JSON.parse(kk.open((await port.next()).sealed));
  assert.deepEqual(fill, { fill: { password: 'pw-1', totp: null, username: 'alice' } });
  await port.close();
  console.log('browser link end to end: paired, queried and filled through Chromium');
} catch (e) {
  console.error(e);
  console.error('desktop log:\n' + log);
  process.exitCode = 1;
} finally {
  if (context) await context.close();
  desktop.stdin.end();
  await new Promise((r) => desktop.on('exit', r));
  fs.rmSync(T, { recursive: true, force: true });
}
