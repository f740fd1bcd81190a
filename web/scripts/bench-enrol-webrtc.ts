// Figure for enrolment over WebRTC: two Chromium pages of the built pages, each on its own real dispatcher and data
// directory, meeting on the project's relay on 127.0.0.1 for signalling. The inviter holds a vault of 10,000 entries
// of 1 KiB (or CORVANE_BENCH_ENTRIES); the time runs from the joiner's click on "Join vault" to its list shown
// unlocked. The joiner's key derivations (checking its password against the inviter's slot, sealing its own slot,
// and unlocking its new file) are timed through its bridge and left out, as is the time the inviter's approval
// dialog waits for the click. Chromium only: the program's web view has no WebRTC.
//   npx vite-node scripts/bench-enrol-webrtc.ts [ENTRIES...] [--runs N]   (needs the built pages and corvane-cmd;
//   CORVANE_BENCH_VERBOSE=1 prints the pages' console)
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { startRelay } from '../../tools/relay/relay.mjs';
import { CommandRunner, allowTestRelay, chromiumLaunchOptions, connectHost, servePages } from '../e2e/host';
import { seedVault } from '../e2e/vault-seed';

const PASSWORD = 'correct horse battery staple';
const UNLOCKED = /^Items \([\d,]+\)$/;
// The calls that derive a key from the master password.
const DERIVATIONS = new Set(['crypto_verify_password_slot', 'crypto_wrap_vek_password', 'crypto_unwrap_vek_password']);

const BULK_CHARS = 1_000_000;

interface Timeline {
  calls: { cmd: string; start: number; end: number; size: number }[];
  joinClicked: number;
  unlocked: number;
  approvalShown: number;
  approvalClicked: number;
}

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const runs = runsAt >= 0 ? Number(args[runsAt + 1]) : 1;
const sizes = args.filter((a, i) => (runsAt < 0 || (i !== runsAt && i !== runsAt + 1)) && Number(a) > 0).map(Number);
const defaultSize = Number(process.env.CORVANE_BENCH_ENTRIES ?? 10_000);

const relay = await startRelay();
const pages = await servePages();
const browser = await chromium.launch({
  ...chromiumLaunchOptions,
  // Host candidates as plain addresses: two pages on one machine cannot resolve each other's mDNS names here.
  args: [
    ...(chromiumLaunchOptions.args ?? []),
    '--disable-features=LocalNetworkAccessChecks,WebRtcHideLocalIpsWithMdns',
  ],
});
const iceUrl = `${relay.url.replace(/^ws:/, 'http:')}/ice-servers`;

async function device(runner: CommandRunner): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: { width: 660, height: 580 }, baseURL: pages.origin });
  await connectHost(context, runner);
  await allowTestRelay(context, pages.origin, relay.url);
  // Every bridge call timed, and the moments of the join's click, the approval and the unlocked list.
  await context.addInitScript(() => {
    const w = window as unknown as {
      __bench: Timeline;
      __corvaneHost?: (cmd: string, args: string) => Promise<string>;
    };
    const at = () => performance.timeOrigin + performance.now();
    const bench: Timeline = { calls: [], joinClicked: 0, unlocked: 0, approvalShown: 0, approvalClicked: 0 };
    w.__bench = bench;
    let inner = w.__corvaneHost;
    const timed = async (cmd: string, args: string) => {
      const start = at();
      let size = args.length;
      try {
        const reply = await inner!(cmd, args);
        size += reply.length;
        return reply;
      } finally {
        bench.calls.push({ cmd, start, end: at(), size });
      }
    };
    Object.defineProperty(window, '__corvaneHost', {
      configurable: true,
      get: () => (inner ? timed : undefined),
      set: (value) => {
        inner = value as typeof inner;
      },
    });
    document.addEventListener(
      'click',
      (e) => {
        const label = (e.target as Element | null)?.closest('button')?.textContent ?? '';
        if (label === 'Join vault') bench.joinClicked = at();
        if (label === 'They match, approve') bench.approvalClicked = at();
      },
      true,
    );
    const watch = new MutationObserver(() => {
      if (!bench.approvalShown && document.querySelector('[role="dialog"] h2')?.textContent === 'Is this your device?')
        bench.approvalShown = at();
      if (bench.joinClicked && !bench.unlocked)
        for (const h of document.querySelectorAll('h1, h2'))
          if (/^Items \([\d,]+\)$/.test(h.textContent ?? '')) {
            bench.unlocked = -1;
            requestAnimationFrame(() => requestAnimationFrame(() => (bench.unlocked = at())));
          }
    });
    document.addEventListener('DOMContentLoaded', () =>
      watch.observe(document.body, { childList: true, subtree: true, characterData: true }),
    );
  });
  const page = await context.newPage();
  if (process.env.CORVANE_BENCH_VERBOSE) page.on('console', (m) => console.error(`page: ${m.text()}`));
  return { context, page };
}

const native = (times: Map<string, { ms: number }>, cmds: string[]) =>
  cmds.reduce((sum, cmd) => sum + (times.get(cmd)?.ms ?? 0), 0).toFixed(0);

const timeline = (page: Page) => page.evaluate(() => (window as unknown as { __bench: Timeline }).__bench);

/**
 * Times every call as the dispatcher's process sees it: it answers one request at a time, so a call's share runs from
 * its request written, or the previous answer read if later, to its answer read. That is what the call costs without
 * the test host's carrying through the browser, which the program does not pay.
 */
function dispatcherTimes(runner: CommandRunner): Map<string, { ms: number; n: number }> {
  const times = new Map<string, { ms: number; n: number }>();
  const call = runner.call.bind(runner);
  let lastAnswer = 0;
  runner.call = async (cmd, argsJson, window) => {
    const start = performance.now();
    try {
      return await call(cmd, argsJson, window);
    } finally {
      const end = performance.now();
      const e = times.get(cmd) ?? { ms: 0, n: 0 };
      e.ms += end - Math.max(start, lastAnswer);
      e.n += 1;
      times.set(cmd, e);
      lastAnswer = end;
    }
  };
  return times;
}

async function enrolOnce(count: number): Promise<string> {
  const [runnerA, runnerB] = await Promise.all([CommandRunner.start(), CommandRunner.start()]);
  const opened: BrowserContext[] = [];
  try {
    await seedVault(runnerA, {
      password: PASSWORD,
      entries: Array.from({ length: count }, (_, i) => ({ type: 'note', name: `n${i}`, notes: 'x'.repeat(984) })),
    });
    const a = await device(runnerA);
    opened.push(a.context);
    await a.page.goto('/');
    await a.page.getByLabel('Master password').fill(PASSWORD);
    await a.page.getByRole('button', { name: 'Unlock Vault' }).click();
    await a.page.getByRole('heading', { name: UNLOCKED }).waitFor({ timeout: 120_000 });
    await a.page.evaluate(() =>
      (window as unknown as { __corvaneEvent(n: string, p: string): void }).__corvaneEvent(
        'navigate',
        JSON.stringify({ href: '/settings?tab=sync' }),
      ),
    );
    const section = a.page.getByRole('region', { name: 'Device sync' });
    await section.getByRole('button', { name: 'Advanced' }).click();
    await section.getByLabel('Nostr relay URL').fill(relay.url);
    await section.getByLabel('TURN / ICE servers URL').fill(iceUrl);
    await section.getByRole('button', { name: /^Add (a|another) device$/ }).click();
    const confirm = a.page.getByRole('dialog');
    await confirm.getByLabel('Master password').fill(PASSWORD);
    await confirm.getByRole('button', { name: 'Continue' }).click();
    await a.page
      .getByRole('dialog')
      .getByRole('img', { name: 'Pairing code' })
      .waitFor({ timeout: 300_000 })
      .catch(async (e: unknown) => {
        await a.page.screenshot({ path: '/tmp/enrol-bench-invite.png' });
        console.error(await section.getByLabel('Sync status').textContent());
        const tl = await timeline(a.page);
        console.error(tl.calls.slice(-15).map((c) => `${c.cmd} ${(c.end - c.start).toFixed(0)}`));
        throw e;
      });
    const code = await a.page.getByRole('dialog').getByRole('textbox', { name: 'Pairing code' }).inputValue();

    const b = await device(runnerB);
    opened.push(b.context);
    await b.page.goto('/');
    await b.page.getByRole('button', { name: 'Create your vault' }).click();
    await b.page.getByRole('tab', { name: 'Join a device' }).click();
    await b.page.getByLabel('Pairing code').fill(code);
    await b.page.getByLabel('Master password').fill(PASSWORD);
    const relayedBefore = relay.stats.accepted;
    const [inviterNative, joinerNative] = [dispatcherTimes(runnerA), dispatcherTimes(runnerB)];
    await b.page.getByRole('button', { name: 'Join vault' }).click();
    await a.page.getByRole('button', { name: 'They match, approve' }).click({ timeout: 120_000 });
    await b.page
      .waitForFunction(() => (window as unknown as { __bench: Timeline }).__bench.unlocked > 0, null, {
        timeout: 300_000,
      })
      .catch(async (e: unknown) => {
        console.error(`joiner: ${await b.page.locator('body').innerText()}`);
        console.error(`inviter: ${await section.getByLabel('Sync status').textContent()}`);
        throw e;
      });
    const joiner = await timeline(b.page);
    const inviter = await timeline(a.page);
    const relayed = relay.stats.accepted - relayedBefore;
    const log =
      (await section
        .getByLabel('Sync status')
        .textContent()
        .catch(() => '')) ?? '';
    const transport = /\(webrtc\)/.test(log) && !/relay transport/.test(log) ? 'WebRTC' : 'NOT WebRTC';

    const inJoin = joiner.calls.filter((c) => c.start >= joiner.joinClicked && c.end <= joiner.unlocked);
    const derivations = inJoin.filter((c) => DERIVATIONS.has(c.cmd));
    const derivationMs = derivations.reduce((s, c) => s + c.end - c.start, 0);
    // The test host carries bytes as JSON arrays of numbers through the browser's binding, where the program frames
    // them: a call carrying the vault in bulk costs seconds here and tens of milliseconds there.
    const bulk = inJoin.filter((c) => c.size >= BULK_CHARS && !DERIVATIONS.has(c.cmd));
    const bulkMs = bulk.reduce((s, c) => s + c.end - c.start, 0);
    const approvalWait = Math.max(0, inviter.approvalClicked - inviter.approvalShown);
    const total = joiner.unlocked - joiner.joinClicked;
    const byCmd = new Map<string, { ms: number; n: number }>();
    for (const c of inJoin) {
      const e = byCmd.get(c.cmd) ?? { ms: 0, n: 0 };
      e.ms += c.end - c.start;
      e.n += 1;
      byCmd.set(c.cmd, e);
    }
    // The joiner's way through, by the calls that start and end each stretch.
    const from = joiner.joinClicked;
    const opening = new Set(['sync_handshake_decrypt', 'sync_handshake_decrypt_pieces']);
    const frames = inJoin.filter((c) => opening.has(c.cmd) && c.size > 10_000);
    const sealing = inviter.calls.filter(
      (c) =>
        (c.cmd === 'sync_handshake_encrypt' || c.cmd === 'sync_handshake_encrypt_pieces') &&
        c.size > 10_000 &&
        c.start >= joiner.joinClicked,
    );
    const sealMs = sealing.reduce((s, c) => s + c.end - c.start, 0);
    const firstOf = (cmd: string) => inJoin.find((c) => c.cmd === cmd);
    const marks: [string, number | undefined][] = [
      ['approval shown', inviter.approvalShown],
      ['first vault piece opened', frames[0]?.start],
      ['last vault piece opened', frames.at(-1)?.end],
      ['vault file written', firstOf('storage_write_vault')?.start],
      ['list shown', joiner.unlocked],
    ];
    const stretches = marks
      .map(([name, at]) => `${name} +${at === undefined ? '?' : (at - from).toFixed(0)}`)
      .join(', ');
    if (process.env.CORVANE_BENCH_VERBOSE)
      for (const c of inJoin)
        if (c.end - c.start > 50 || c.size > 100_000)
          console.error(
            `  +${(c.start - joiner.joinClicked).toFixed(0)} ms ${c.cmd} ${(c.end - c.start).toFixed(0)} ms, ${c.size} chars`,
          );
    return (
      `enrolment of a ${count}-entry vault over ${transport} (Chromium), "Join vault" to the joiner's unlocked list: ` +
      `${total.toFixed(0)} ms; ${(total - derivationMs - approvalWait).toFixed(0)} ms without the ` +
      `${derivations.length} key derivations (${derivations.map((c) => (c.end - c.start).toFixed(0)).join(' + ')} ms) ` +
      `and the approval's ${approvalWait.toFixed(0)} ms on screen (budget 5000 ms); of that, ${bulkMs.toFixed(0)} ms ` +
      `in ${bulk.length} bulk calls through the test host (${bulk.map((c) => c.cmd).join(', ')}), ` +
      `${(total - derivationMs - approvalWait - bulkMs).toFixed(0)} ms beyond them; ${relayed} relay events\n` +
      `    vault pieces opened in ${frames.length} calls (${frames.reduce((s, c) => s + c.end - c.start, 0).toFixed(0)} ms), ` +
      `sealed in ${sealing.length} calls (${sealMs.toFixed(0)} ms); from the click: ${stretches} ms\n` +
      `    of those, in the dispatchers' processes: opening ${native(joinerNative, [...opening])} ms, sealing ` +
      `${native(inviterNative, ['sync_handshake_encrypt', 'sync_handshake_encrypt_pieces'])} ms\n` +
      [...byCmd]
        .sort((x, y) => y[1].ms - x[1].ms)
        .slice(0, 6)
        .map(
          ([cmd, e]) =>
            `    joiner ${cmd}: ${e.ms.toFixed(0)} ms (${e.n} call${e.n === 1 ? '' : 's'}; ` +
            `${native(joinerNative, [cmd])} ms in its dispatcher's process)`,
        )
        .join('\n')
    );
  } finally {
    for (const context of opened) await context.close();
    await Promise.all([runnerA.close(), runnerB.close()]);
  }
}

try {
  for (const count of sizes.length ? sizes : [defaultSize])
    for (let run = 0; run < runs; run++) console.log(await enrolOnce(count));
} finally {
  await browser.close();
  await pages.close();
  await relay.close();
}
