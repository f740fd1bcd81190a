// Figure for device sync on 10,000 entries of 1 KiB: a sync message's entries payload received from a peer, merged
// into the local vault and saved (the key check before writing included) through the real dispatcher, as the sync
// session does it. The local vault holds half of the ids already, so the merge both adds and replaces records.
// The runner's request lines carry byte arrays as JSON numbers, so the file read and write cost more here than in
// the program's web view.
//   npx vite-node scripts/bench-sync.ts        (CORVANE_CMD overrides the runner's path)
import {
  CorvaneCmd,
  cmdCrypto,
  cmdStorage,
  corvaneCmdAvailable,
  corvaneCmdPath,
} from '../src/core/testing/corvane-cmd';
import {
  buildPasswordSlot,
  createPayloadStore,
  decodeVaultBlob,
  emptyEntriesPayload,
  HybridClock,
  sealNewVault,
  serializeEntriesPayload,
  type EntriesPayload,
  type SealedEntry,
} from '../src/core/vault';
import { mergeReceivedPayload } from '../src/features/sync/sync-session';

const ENTRIES = 10_000;
const ENTRY_BYTES = 1_024;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

/** Time spent in each platform call, by name, for the run under way. */
const inCalls = new Map<string, number[]>();

function timed<T extends object>(members: T): T {
  const out = { ...members } as Record<string, unknown>;
  for (const [name, member] of Object.entries(members)) {
    if (typeof member !== 'function') continue;
    out[name] = async (...args: unknown[]) => {
      const started = performance.now();
      try {
        return await (member as (...a: unknown[]) => Promise<unknown>)(...args);
      } finally {
        const spent = inCalls.get(name) ?? [];
        spent.push(performance.now() - started);
        inCalls.set(name, spent);
      }
    };
  }
  return out as T;
}

async function main(): Promise<void> {
  if (!corvaneCmdAvailable()) {
    console.log(`sync merge: skipped (no corvane-cmd at ${corvaneCmdPath})`);
    return;
  }
  const cmd = await CorvaneCmd.start();
  try {
    const crypto = timed(cmdCrypto(cmd));
    await crypto.generateVek();
    const storage = timed(cmdStorage(cmd, 'bench-sync'));
    const readDecodedBlob = async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) });
    const slot = await buildPasswordSlot(crypto, 'bench password');

    // Entries sealed for real: 1 KiB of entry text each.
    const plaintexts = Array.from({ length: ENTRIES }, (_, i) =>
      JSON.stringify({ type: 'note', name: `note ${i}`, notes: 'x'.repeat(ENTRY_BYTES - 40) }),
    );
    const sealed = await crypto.encryptEntries(plaintexts);
    const now = Date.now();
    const record = (i: number, wall: number, node: string): SealedEntry => ({
      id: `entry-${i}`,
      wrappedDek: sealed[i]!.wrappedDek,
      dekIv: sealed[i]!.dekIv,
      ciphertext: sealed[i]!.ciphertext,
      iv: sealed[i]!.iv,
      hlc: { wall, counter: 0, node },
    });
    const local: EntriesPayload = emptyEntriesPayload();
    for (let i = 0; i < ENTRIES / 2; i++) local.entries.push(record(i, now - 20_000, 'local'));
    const remote: EntriesPayload = emptyEntriesPayload();
    for (let i = 0; i < ENTRIES; i++) remote.entries.push(record(i, now - 10_000, 'remote'));
    const text = serializeEntriesPayload(remote);

    const runs: number[] = [];
    const breakdowns: string[] = [];
    const pagesOnly: number[] = [];
    for (let run = 0; run < 5; run++) {
      await storage.writeVaultBlob(await sealNewVault(crypto, [slot], local));
      const store = createPayloadStore({ crypto, storage, readDecodedBlob, verifyVekBeforeWrite: true });
      let written = false;
      inCalls.clear();
      const started = performance.now();
      await mergeReceivedPayload(text, store, new HybridClock('bench'), () => (written = true), Date.now());
      runs.push(performance.now() - started);
      if (!written) throw new Error('the merge wrote nothing');
      const callTotal = [...inCalls.values()].flat().reduce((sum, t) => sum + t, 0);
      pagesOnly.push(runs.at(-1)! - callTotal);
      breakdowns.push(
        [...inCalls].map(([name, times]) => `${name} ${times.map((t) => t.toFixed(0)).join('+')}`).join(', '),
      );
    }
    const size = (text.length / 1_048_576).toFixed(1);
    console.log(
      `sync merge: ${ENTRIES} entries of 1 KiB received (${size} MiB payload text), merged and saved: ` +
        `median ${median(runs).toFixed(0)} ms of ${runs.length} (budget 500 ms; ` +
        `runs ${runs.map((r) => r.toFixed(0)).join(', ')} ms)`,
    );
    const last = runs.length - 1;
    console.log(`sync merge: last run's calls through the runner (ms): ${breakdowns[last]}`);
    console.log(
      `sync merge: pages code between the calls (parse, merge, encode): median ${median(pagesOnly).toFixed(0)} ms`,
    );
  } finally {
    await cmd.close();
  }
}

await main();
