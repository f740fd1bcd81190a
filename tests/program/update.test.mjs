// Self-update of a per-user install, end to end: the real program checks a local HTTPS update server (reached
// through the test-only switch), offers the update in its dialog, downloads the package, verifies its signature and
// replaces its own files, then restarts as the new version. A package signed by another key changes nothing.
// Also: the main page's console reaches the log file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:https';
import {
  copyFileSync, mkdirSync, readFileSync, readdirSync, readlinkSync, statSync, writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Session, bin, pidsOf, readLog, screenshot, visibleWindows, waitFor } from './driver.mjs';

const T = process.env.CORVANE_TMP;
const fixtures = join(dirname(fileURLToPath(import.meta.url)), '../../fixtures/tls');
const english = { LANGUAGE: '', LC_ALL: 'C.UTF-8' };

// An update-signing key in the minisign formats the program reads.
function signingKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const id = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyLine = Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64');
  const file = `untrusted comment: minisign public key: ${id.toString('hex').toUpperCase()}\n${keyLine}\n`;
  return {
    publicB64: Buffer.from(file).toString('base64'),
    // The record's signature: Base64 of the signature file, over the package's BLAKE2b-512; its trusted comment
    // names the release file, which binds the version.
    signB64(data, file = 'corvane-0.10.1-linux-x86_64.tar.gz') {
      const sig = sign(null, createHash('blake2b512').update(data).digest(), privateKey);
      const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${file}\thashed`;
      const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
      const text =
        `untrusted comment: signature from the test key\n` +
        `${Buffer.concat([Buffer.from('ED'), id, sig]).toString('base64')}\n` +
        `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
      return Buffer.from(text).toString('base64');
    },
  };
}

// A built program as a packager would build it, with the test key as its update key: the built-in key is a build
// setting of the same length. `corvane-desktop-next` is the same program built as version 0.10.1.
function programBuiltWith(publicB64, name) {
  const program = readFileSync(`${bin}/${name}`);
  const keyPrefix = Buffer.from('untrusted comment: minisign public key: ').toString('base64').slice(0, 52);
  const at = program.indexOf(keyPrefix);
  assert.ok(at >= 0 && program.indexOf(keyPrefix, at + 1) < 0, 'one built-in update key');
  assert.equal(publicB64.length, 152);
  program.write(publicB64, at, 'latin1');
  return program;
}

function packageOf(program) {
  const dir = `${T}/package-tree`;
  mkdirSync(dir, { recursive: true });
  writeFileSync(`${dir}/corvane-desktop`, program, { mode: 0o755 });
  writeFileSync(`${dir}/.corvane-user-install`, '');
  execFileSync('tar', ['-C', dir, '-czf', `${T}/package.tar.gz`, '.']);
  return readFileSync(`${T}/package.tar.gz`);
}

// Every file of the install with its mode and digest, and what lies beside the install.
function snapshot(root) {
  const files = {};
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      const st = statSync(p);
      if (st.isDirectory()) walk(p);
      else files[p.slice(root.length)] = `${st.mode.toString(8)} ${createHash('sha256').update(readFileSync(p)).digest('hex')}`;
    }
  };
  walk(root);
  return { files, beside: readdirSync(dirname(root)) };
}

test('a per-user install updates itself; a bad signature changes nothing', async (t) => {
  await waitFor('earlier instance gone', () => pidsOf('corvane-desktop').length === 0);
  const key = signingKey();
  const root = `${process.env.HOME}/.local/lib/corvane`;
  mkdirSync(root, { recursive: true });
  writeFileSync(`${root}/corvane-desktop`, programBuiltWith(key.publicB64, 'corvane-desktop'), { mode: 0o755 });
  writeFileSync(`${root}/.corvane-user-install`, '');

  const newProgram = programBuiltWith(key.publicB64, 'corvane-desktop-next');
  const pkg = packageOf(newProgram);
  let record = null;
  const served = [];
  const server = createServer(
    { key: readFileSync(`${fixtures}/server.key`), cert: readFileSync(`${fixtures}/server.pem`) },
    (req, res) => {
      served.push(req.url);
      if (req.url === '/desktop/latest.json') {
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(record));
      } else if (req.url === '/corvane-0.10.1.tar.gz') {
        res.writeHead(200, { 'content-length': pkg.length }).end(pkg);
      } else {
        res.writeHead(404).end();
      }
    },
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `https://127.0.0.1:${server.address().port}`;
  const offer = (signature) => ({
    version: '0.10.1',
    notes: 'Test release.',
    pub_date: '2026-12-17T00:00:00Z',
    platforms: { 'linux-x86_64': { url: `${base}/corvane-0.10.1.tar.gz`, signature } },
  });
  // First a package signed by a key the program does not trust.
  record = offer(signingKey().signB64(pkg));

  const s = await Session.start(
    [],
    {
      ...english,
      CORVANE_TEST_UPDATE_ENDPOINT: `${base}/desktop/latest.json`,
      CORVANE_TEST_UPDATE_CA: `${fixtures}/ca.pem`,
    },
    `${root}/corvane-desktop`,
  );
  t.after(async () => {
    await s.stop().catch(() => {});
    for (const pid of pidsOf('corvane-desktop')) process.kill(pid, 'SIGKILL');
    server.close();
  });
  await waitFor('main window', () => visibleWindows('Corvane').length === 1);
  await waitFor('page load', async () => (await s.execute('return document.readyState')) === 'complete');
  const [pid] = pidsOf('corvane-desktop');
  const before = snapshot(root);

  await t.test('the main page console reaches the log', async () => {
    assert.deepEqual(await s.invoke('self_updatable'), { ok: true });
    await s.execute('console.error("forwarded from the page", { code: 7 })');
    await waitFor('forwarded record', () =>
      readLog().includes('ERROR corvane_desktop_lib::webview: forwarded from the page {"code":7}'),
    );
  });

  // "Update now" is the dialog's default button.
  const acceptOffer = async (name) => {
    const [dialog] = await waitFor('update offer', () => visibleWindows('Update Corvane').length === 1 && visibleWindows('Update Corvane'), 20000);
    screenshot(name);
    execFileSync('xdotool', ['windowfocus', '--sync', dialog, 'key', 'Return']);
    await waitFor('offer answered', () => visibleWindows('Update Corvane').length === 0);
  };

  await t.test('the offer at start with a bad signature installs nothing', async () => {
    await acceptOffer('update-offer');
    await waitFor('refusal logged', () => readLog().includes('update refused: signature: made with another key'), 30000);
    assert.ok(served.includes('/corvane-0.10.1.tar.gz'));
    assert.deepEqual(snapshot(root), before);
    assert.ok(pidsOf('corvane-desktop').includes(pid), 'still running');
  });

  await t.test('a signed update from the menu installs and restarts as the new version', async () => {
    record = offer(key.signB64(pkg));
    // What the application menu's "Check for Updates…" sends to every page.
    assert.deepEqual(await s.invoke('plugin:event|emit', { event: 'check-for-updates', payload: null }), { ok: null });
    await acceptOffer('update-offer-from-menu');
    await waitFor('new version started', () => readLog().includes('INFO corvane_desktop_lib: version 0.10.1\n'), 60000);
    // Re-executed in place: the same process now runs the installed new program.
    assert.equal(readlinkSync(`/proc/${pid}/exe`), `${root}/corvane-desktop`);
    const after = snapshot(root);
    assert.equal(after.files['/corvane-desktop'], `100755 ${createHash('sha256').update(newProgram).digest('hex')}`);
    assert.deepEqual(after.beside, ['corvane'], 'no staged or old tree left beside the install');
    await waitFor('window of the new version', () => visibleWindows('Corvane').length === 1, 20000);
    screenshot('updated-program');
    const log = readLog();
    assert.ok(log.indexOf('installed 0.10.1') < log.indexOf('version 0.10.1'));
    // The new version's own start-up check finds nothing newer to offer.
    await waitFor('start-up check of the new version', () => {
      const now = readLog();
      return now.indexOf('no update available', now.indexOf('version 0.10.1')) > 0;
    }, 20000);
    assert.equal(visibleWindows('Update Corvane').length, 0);
  });
});
