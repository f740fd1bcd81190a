// Figures for the vault code on 10,000 entries: a merge of two payloads in memory, and the vault session's unlock
// and one edit saved, end to end through the real dispatcher (the page's own platform object over the headless
// runner), each broken down into the platform calls it awaits, their share in the runner, and the vault code between.
// The runner's request lines carry byte arrays as JSON numbers (55 MiB for a 15 MiB file), so the storage calls
// here are far slower than in the program's web view; the other steps and the call counts are the program's own.
//   npx vite-node scripts/bench-core.ts        (CORVANE_CMD overrides the runner's path)
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { encodeBase64 } from '../src/core/encoding/base64';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../src/core/testing/corvane-cmd';
import {
  emptyEntriesPayload,
  mergeRemotePayload,
  type EntriesPayload,
  type SealedEntry,
} from '../src/core/vault/entries-payload';
import { HybridClock } from '../src/core/vault/hlc';
import type { EntryData } from '../src/core/vault/vault-engine';
import { createDesktopPlatform } from '../src/platform/desktop';
import { bindActions } from '../src/session/actions';
import { VaultRegistryStore } from '../src/session/registry-store';
import { VaultSession } from '../src/session/vault-session';

const ENTRIES = 10_000;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

const random = (n: number) => encodeBase64(globalThis.crypto.getRandomValues(new Uint8Array(n)));

function sealedLike(id: string, wall: number, node: string): SealedEntry {
  // Field sizes of a typical sealed login.
  return {
    id,
    wrappedDek: random(48),
    dekIv: random(12),
    ciphertext: random(260),
    iv: random(12),
    hlc: { wall, counter: 0, node },
  };
}

async function benchMerge(): Promise<void> {
  const now = Date.now();
  const local: EntriesPayload = emptyEntriesPayload();
  const remote: EntriesPayload = emptyEntriesPayload();
  for (let i = 0; i < ENTRIES; i++) {
    local.entries.push(sealedLike(`entry-${i}`, now - 10_000, 'local'));
    // Half the ids overlap, every other overlapping record newer on the remote side.
    remote.entries.push(sealedLike(`entry-${i + ENTRIES / 2}`, now - (i % 2 ? 5_000 : 20_000), 'remote'));
  }
  for (let i = 0; i < 500; i++)
    remote.tombstones.push({ id: `entry-${i * 7}`, hlc: { wall: now - 1_000, counter: 0, node: 'remote' } });

  const clock = new HybridClock('local');
  const runs: number[] = [];
  let size = 0;
  for (let run = 0; run < 6; run++) {
    const started = performance.now();
    const result = await mergeRemotePayload(
      {
        readLocal: async () => local,
        witnessRemote: (stamps) => stamps.forEach((s) => clock.witness(s)),
        writeMerged: async () => {},
      },
      remote,
    );
    if (run > 0) runs.push(performance.now() - started);
    size = result.payload.entries.length;
  }
  console.log(`merge ${ENTRIES}+${ENTRIES} entries: ${median(runs).toFixed(1)} ms (${size} entries after merge)`);
}

// Wall time of each named call (overlapping calls of one name counted once), and of any call at all.
class CallClock {
  private readonly running = new Map<string, { n: number; since: number }>();
  readonly spent = new Map<string, { ms: number; calls: number; bytes: number }>();
  private busy = 0;
  private busySince = 0;
  busyMs = 0;

  async time<T>(name: string, call: () => Promise<T>, size?: (result: T) => number): Promise<T> {
    const now = performance.now();
    const r = this.running.get(name) ?? { n: 0, since: now };
    if (r.n++ === 0) r.since = now;
    this.running.set(name, r);
    if (this.busy++ === 0) this.busySince = now;
    let bytes = 0;
    try {
      const result = await call();
      bytes = size?.(result) ?? 0;
      return result;
    } finally {
      const end = performance.now();
      const s = this.spent.get(name) ?? { ms: 0, calls: 0, bytes: 0 };
      s.calls++;
      s.bytes += bytes;
      if (--r.n === 0) s.ms += end - r.since;
      this.spent.set(name, s);
      if (--this.busy === 0) this.busyMs += end - this.busySince;
    }
  }

  reset(): void {
    this.spent.clear();
    this.busyMs = 0;
  }

  lines(runs: number, withBytes: boolean): string[] {
    return [...this.spent]
      .sort((a, b) => b[1].ms - a[1].ms)
      .map(
        ([name, s]) =>
          `      ${name}: ${(s.ms / runs).toFixed(0)} ms, ${Math.round(s.calls / runs)} calls` +
          (withBytes ? `, ${(s.bytes / runs / 1024 / 1024).toFixed(1)} MiB of JSON across` : ''),
      );
  }
}

/** Wraps every method of `target` so the clock times its promise under `prefix.name`; other results pass as they are. */
function timedMembers<T extends object>(target: T, prefix: string, clock: CallClock): T {
  const wrapped = { ...target } as Record<string, unknown>;
  for (const [name, value] of Object.entries(target)) {
    if (typeof value !== 'function') continue;
    wrapped[name] = (...args: unknown[]) => {
      let result: unknown;
      // The call runs synchronously inside `time`, before its first await.
      const timed = clock.time(`${prefix}.${name}`, async () => {
        result = (value as (...a: unknown[]) => unknown)(...args);
        return await result;
      });
      return result instanceof Promise ? timed : result;
    };
  }
  return wrapped as T;
}

// The platform calls as the vault code sees them (the bridge's JSON encoding and decoding on the page included),
// the share of each command spent in the runner (pipe and native work), and the vault code's own work between
// calls.
function breakdown(total: number, runs: number, platform: CallClock, runner: CallClock): string {
  return [
    `    platform calls, as the vault code awaits them:`,
    ...platform.lines(runs, false),
    `    of which in the runner (pipe, argument reading, native work, reply writing):`,
    ...runner.lines(runs, true),
    `    vault code between platform calls: ${((total - platform.busyMs) / runs).toFixed(0)} ms`,
  ].join('\n');
}

const PASSWORD = 'bench password';

// About 1 KiB of entry text each, as a well-used login with notes.
const login = (i: number, password: string): EntryData => ({
  type: 'login',
  name: `Site ${i}`,
  urls: [`https://site-${i}.example.com/login`],
  username: `user${i}@example.com`,
  password,
  notes: `Account ${i}. `.padEnd(760, 'Recovery questions and the backup codes are in the safe. '),
  tags: ['bench'],
});

async function benchSession(): Promise<void> {
  if (!corvaneCmdAvailable()) {
    console.log(`unlock and save of a ${ENTRIES}-entry vault: skipped, no corvane-cmd at ${corvaneCmdPath}`);
    return;
  }
  const cmd = await CorvaneCmd.start();
  const runner = new CallClock();
  const calls = new CallClock();
  // The page's own transport finds the test host on `window`, as in the browser tests.
  const host = globalThis as unknown as Window;
  (globalThis as { window?: unknown }).window = globalThis;
  host.__corvaneHost = (name, argsJson) =>
    runner.time(
      name,
      () =>
        // The quick-search index is not served by the runner yet; answer as it will.
        name === 'link_set_index' || name === 'link_clear_index'
          ? Promise.resolve('{"ok":null}')
          : cmd.callJson(name, argsJson),
      (line) => argsJson.length + line.length,
    );
  const warn = console.warn;
  console.warn = () => {};
  try {
    const desktop = createDesktopPlatform({ userAgent: () => 'X11; Linux' });
    const platform = {
      ...desktop,
      crypto: timedMembers(desktop.crypto, 'crypto', calls),
      storage: timedMembers(desktop.storage, 'storage', calls),
      autofill: timedMembers(desktop.autofill, 'autofill', calls),
    };
    const registry = new VaultRegistryStore(platform);
    const session = new VaultSession(platform, registry);
    const stop = session.start();
    await registry.refresh();
    const actions = bindActions(session);
    await actions.createVault(PASSWORD, 'Bench');
    await actions.importEntries(Array.from({ length: ENTRIES }, (_, i) => login(i, random(15))));
    const entryBytes = JSON.stringify(session.getState().entries[0]).length;
    const fileBytes = (await readFile(join(cmd.dataDir, 'vaults', `${registry.getSnapshot().activeId}.vlt`))).length;
    console.log(
      `vault: ${ENTRIES} entries of ${entryBytes} bytes of entry text, file ${(fileBytes / 1024 / 1024).toFixed(1)} MiB`,
    );

    const unlocks: number[] = [];
    const kdf: number[] = [];
    let unlockTotal = 0;
    for (let run = 0; run < 4; run++) {
      await actions.lock();
      if (run === 1) [runner, calls].forEach((c) => c.reset());
      const before = runner.spent.get('crypto_unwrap_vek_password')?.ms ?? 0;
      const started = performance.now();
      await actions.unlock(PASSWORD);
      const ms = performance.now() - started;
      if (session.getState().entries.length !== ENTRIES) throw new Error('unlock did not load every entry');
      if (run > 0) {
        unlocks.push(ms);
        unlockTotal += ms;
        kdf.push(runner.spent.get('crypto_unwrap_vek_password')!.ms - before);
      }
    }
    // Locking runs between the timed unlocks; its calls are not part of them.
    for (const name of ['crypto_lock', 'link_clear_index']) runner.spent.delete(name);
    for (const name of ['crypto.lock', 'autofill.clearIndex']) calls.spent.delete(name);
    const derivation = median(kdf);
    console.log(
      `unlock of a ${ENTRIES}-entry vault: ${median(unlocks).toFixed(0)} ms, key derivation ${derivation.toFixed(0)} ms, ` +
        `beyond it ${(median(unlocks) - derivation).toFixed(0)} ms (budget: derivation + 300 ms)`,
    );
    console.log(`  per unlock:\n${breakdown(unlockTotal, unlocks.length, calls, runner)}`);

    const saves: number[] = [];
    let saveTotal = 0;
    for (let run = 0; run < 4; run++) {
      const entry = session.getState().entries[run * 1000]!;
      if (run === 1) [runner, calls].forEach((c) => c.reset());
      const started = performance.now();
      await actions.updateEntry(entry.id, login(run * 1000, `changed ${run}`));
      const ms = performance.now() - started;
      if (run > 0) {
        saves.push(ms);
        saveTotal += ms;
      }
    }
    console.log(`edit saved in a ${ENTRIES}-entry vault: ${median(saves).toFixed(0)} ms (budget 400 ms)`);
    console.log(`  per save:\n${breakdown(saveTotal, saves.length, calls, runner)}`);
    stop();
  } finally {
    console.warn = warn;
    delete host.__corvaneHost;
    await cmd.close();
  }
}

await benchMerge();
await benchSession();
