// A bench's vault, made through the pages' own session on the panel's page (which runs none of its own), in a
// program of its own that is stopped afterwards: the bench then meets the program with one locked vault, as its
// user would. Entries are logins of about 1 KiB each.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Session, killSame, waitFor } from './driver.mjs';

// The built page chunk of this name, as the page imports it.
export function chunk(name) {
  const assets = join(process.env.CORVANE_BIN, '..', 'web-dist', 'assets');
  const file = readdirSync(assets).find((f) => new RegExp(`^${name}-[\\w-]+\\.js$`).test(f));
  if (!file) throw new Error(`no ${name} chunk in ${assets}`);
  return `/assets/${file}`;
}

export async function makeLockedVault({ count, password, env = {} }) {
  const s = await Session.start([], env);
  let procs = [];
  try {
    await s.cmd('POST', '/timeouts', { script: 1_800_000 });
    await s.cmd('POST', '/url', { url: 'corvane://localhost/spotlight.html' });
    await waitFor('panel page', async () => (await s.execute('return document.readyState')) === 'complete', 60000);
    const made = await s.executeAsync(
      `const [platformUrl, sessionUrl, count, password] = arguments;
       const done = arguments[arguments.length - 1];
       (async () => {
         const { desktopPlatform: platform } = await import(platformUrl);
         const { VaultSession, VaultRegistryStore, bindActions } = await import(sessionUrl);
         const registry = new VaultRegistryStore(platform);
         const session = new VaultSession(platform, registry);
         session.start();
         await registry.refresh();
         const actions = bindActions(session);
         await actions.createVault(password, 'Bench');
         const random = (n) => btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(n))));
         const login = (i) => ({ type: 'login', name: 'Site ' + i, urls: ['https://site-' + i + '.example.com/login'],
           username: 'user' + i + '@example.com', password: random(15),
           notes: ('Account ' + i + '. ').padEnd(760, 'Recovery questions and the backup codes are in the safe. '),
           tags: ['bench', 'group-' + (i % 40)] });
         await actions.importEntries(Array.from({ length: count }, (_, i) => login(i)));
         const entries = session.getState().entries.length;
         await actions.lock();
         done({ entries });
       })().catch((e) => done({ error: String(e) + ' ' + String(e && e.stack) }));`,
      [chunk('platform'), chunk('vault-session'), count, password],
    );
    if (made.error) throw new Error(made.error);
    if (made.entries !== count) throw new Error(`made ${made.entries} entries`);
    procs = s.processes();
  } finally {
    procs = [...procs, ...s.processes()];
    await s.stop();
    killSame(procs);
  }
  await sleep(500);
}
