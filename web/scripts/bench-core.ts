// Figures for the vault code on 10,000 entries: a merge of two payloads in memory, and one edit saved end to end
// through the real dispatcher (re-seal every entry, write the file and its backup copy).
//   npx vite-node scripts/bench-core.ts        (CORVANE_CMD overrides the runner's path)
import { encodeBase64 } from '../src/core/encoding/base64';
import {
  CorvaneCmd,
  cmdAutofill,
  cmdCrypto,
  cmdStorage,
  corvaneCmdAvailable,
  corvaneCmdPath,
} from '../src/core/testing/corvane-cmd';
import {
  emptyEntriesPayload,
  mergeRemotePayload,
  type EntriesPayload,
  type SealedEntry,
} from '../src/core/vault/entries-payload';
import { emptyEntriesState } from '../src/core/vault/entries-state';
import { HybridClock } from '../src/core/vault/hlc';
import { buildPasswordSlot, sealNewVault } from '../src/core/vault/slots';
import { createVaultEngine, type EntryData } from '../src/core/vault/vault-engine';
import { decodeVaultBlob } from '../src/core/vault/vault-file';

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

/** Wraps every method of `target` so the time spent in each (calls overlapping counted once) adds up. */
function timed<T extends object>(target: T, spent: Map<string, number>): T {
  const wrapped = { ...target } as Record<string, unknown>;
  for (const [name, value] of Object.entries(target)) {
    if (typeof value !== 'function') continue;
    let running = 0;
    let since = 0;
    wrapped[name] = async (...args: unknown[]) => {
      if (running++ === 0) since = performance.now();
      try {
        return await (value as (...a: unknown[]) => Promise<unknown>)(...args);
      } finally {
        if (--running === 0) spent.set(name, (spent.get(name) ?? 0) + performance.now() - since);
      }
    };
  }
  return wrapped as T;
}

async function benchEdit(): Promise<void> {
  if (!corvaneCmdAvailable()) {
    console.log(`edit saved in a ${ENTRIES}-entry vault: skipped, no corvane-cmd at ${corvaneCmdPath}`);
    return;
  }
  const cmd = await CorvaneCmd.start();
  try {
    const spent = new Map<string, number>();
    const crypto = timed(cmdCrypto(cmd), spent);
    const storage = timed(cmdStorage(cmd, 'bench'), spent);
    const autofill = cmdAutofill(cmd);
    await crypto.generateVek();
    await storage.writeVaultBlob(
      await sealNewVault(crypto, [await buildPasswordSlot(crypto, 'bench password')], emptyEntriesPayload()),
    );
    const clock = new HybridClock('bench');
    const engine = createVaultEngine({
      crypto,
      storage,
      // A runner that does not serve the index yet only costs the failed call.
      autofill: { setIndex: (entries, ...lease) => autofill.setIndex(entries, ...lease).catch(() => {}) },
      readDecodedBlob: async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) }),
      clock: () => clock,
    });
    const login = (i: number, password: string): EntryData => ({
      type: 'login',
      name: `Site ${i}`,
      urls: [`https://site-${i}.example.com/login`],
      username: `user${i}@example.com`,
      password,
      notes: 'Recovery questions are in the safe.',
      tags: ['bench'],
    });
    let state = await engine.importMany(
      emptyEntriesState(),
      Array.from({ length: ENTRIES }, (_, i) => login(i, random(15))),
    );
    const fileBytes = (await storage.readVaultBlob()).length;
    spent.clear();
    const runs: number[] = [];
    for (let run = 0; run < 4; run++) {
      const id = state.entries[run * 1000]!.id;
      const started = performance.now();
      state = await engine.update(state, id, login(run * 1000, `changed ${run}`));
      if (run > 0) runs.push(performance.now() - started);
    }
    console.log(
      `edit saved in a ${ENTRIES}-entry vault: ${median(runs).toFixed(0)} ms ` +
        `(file ${(fileBytes / 1024 / 1024).toFixed(1)} MiB, budget 1000 ms)`,
    );
    // Per-call share of the four edits, native work and transport included.
    const share = [...spent].map(([name, ms]) => `${name} ${(ms / 4).toFixed(0)} ms`).join(', ');
    console.log(`  per edit, in native calls: ${share}`);
  } finally {
    await cmd.close();
  }
}

await benchMerge();
await benchEdit();
