// Figure for device sync through the project's relay: two devices in this process, each with its own real
// dispatcher (two corvane-cmd processes, two data directories, one vault key), their sync sessions joined over the
// relay on 127.0.0.1 (relayed transport: Node has no WebRTC). An edit is saved on one device; the figure is the
// time until the other device has merged it into its file. Figures only; nothing passes or fails on time.
//   npx vite-node scripts/bench-sync-relay.ts        (CORVANE_CMD overrides the runner's path)
import WebSocket from 'ws';
import { startRelay } from '../../tools/relay/relay.mjs';
import {
  CorvaneCmd,
  cmdAutofill,
  cmdCrypto,
  cmdStorage,
  corvaneCmdAvailable,
  corvaneCmdPath,
} from '../src/core/testing/corvane-cmd';
import {
  buildPasswordSlot,
  createPayloadStore,
  createVaultEngine,
  decodeVaultBlob,
  emptyEntriesPayload,
  emptyEntriesState,
  HybridClock,
  sealNewVault,
  vaultWriteQueue,
  type EntriesState,
} from '../src/core/vault';
import { loadCatalog } from '../src/i18n/catalogs';
import { createSyncWasm, type HandshakeKeypair } from '../src/features/sync/bridge';
import { createSyncFeed } from '../src/features/sync/feed';
import { joinMesh } from '../src/features/sync/mesh';
import type { Roster } from '../src/features/sync/roster';
import { createSyncSession } from '../src/features/sync/sync-session';

const RUNS = 7;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function main(): Promise<void> {
  if (!corvaneCmdAvailable()) {
    console.log(`sync over the relay: skipped (no corvane-cmd at ${corvaneCmdPath})`);
    return;
  }
  (globalThis as { WebSocket?: unknown }).WebSocket ??= WebSocket;
  await loadCatalog('en');
  const relay = await startRelay();
  const cmds = await Promise.all([CorvaneCmd.start(), CorvaneCmd.start()]);
  const stops: (() => void)[] = [];
  try {
    const vek = await cmds[0]!.call<string>('crypto_generate_vek');
    await cmds[1]!.call('crypto_unlock_with_vek', { vekB64: vek });
    const keys = await Promise.all(cmds.map((cmd) => cmd.call<HandshakeKeypair>('sync_handshake_generate_keypair')));
    const roster: Roster = {
      devices: keys.map((k, i) => ({
        id: `device-${i}`,
        publicKey: k.publicKey,
        label: `Device ${i}`,
        addedAt: 1,
        hlc: { wall: 1, counter: 0, node: `device-${i}` },
      })),
      revoked: [],
    };
    const first = cmdCrypto(cmds[0]!);
    const file = await sealNewVault(first, [await buildPasswordSlot(first, 'a password')], emptyEntriesPayload());
    const groupKey = Buffer.alloc(32, 9).toString('base64');
    const devices = [];
    for (const [i, cmd] of cmds.entries()) {
      // Each device its own vault id: the write queues of one process are per vault id.
      const vault = `bench-relay-${i}`;
      const crypto = cmdCrypto(cmd);
      const storage = cmdStorage(cmd, vault);
      const readDecodedBlob = async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) });
      await storage.writeVaultBlob(file);
      for (const [key, value] of [
        ['vault.registry', { vaults: [{ id: vault, label: 'Shared', createdAt: 1 }] }],
        ['active-vault', vault],
        [`sync.group:${vault}`, { groupKey, roster }],
      ] as const) {
        await cmd.call('storage_set_meta', { key, value });
      }
      const feed = createSyncFeed();
      const lines: string[] = [];
      feed.onStatus((line) => lines.push(line));
      let merged: (() => void) | undefined;
      const session = createSyncSession({
        storage: {
          getMeta: async (key) => (await cmd.call<unknown>('storage_get_meta', { key })) ?? undefined,
          setMeta: async (key, value) => void (await cmd.call('storage_set_meta', { key, value })),
          removeMeta: async (key) => void (await cmd.call('storage_remove_meta', { key })),
        },
        openPayloadStore: () => createPayloadStore({ crypto, storage, readDecodedBlob, verifyVekBeforeWrite: true }),
        wasm: createSyncWasm((name, args) => cmd.call(name, args)),
        deviceKeypair: async () => keys[i]!,
        publishSyncIdentity: async () => {},
        feed,
        joinMesh,
        browserPeers: () => ({ stop: () => {} }),
        entriesChanged: () => merged?.(),
        defaultRelay: relay.url,
      });
      const clock = new HybridClock(`editor-${i}`);
      const engine = createVaultEngine({
        crypto,
        storage,
        autofill: cmdAutofill(cmd),
        readDecodedBlob,
        clock: () => clock,
        writeQueue: vaultWriteQueue(vault),
      });
      const device = {
        session,
        lines,
        engine,
        state: emptyEntriesState() as EntriesState,
        nextMerge: () => new Promise<void>((resolve) => (merged = resolve)),
      };
      devices.push(device);
      stops.push(() => session.stopSync());
    }
    const [a, b] = devices as [(typeof devices)[0], (typeof devices)[0]];
    const joinedAt = performance.now();
    await Promise.all(devices.map((d) => d.session.startSync()));
    while (!devices.every((d) => d.lines.some((l) => l.startsWith('synced with ')))) {
      if (performance.now() - joinedAt > 60_000) throw new Error(`no handshake: ${a.lines.join(' | ')}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    console.log(
      `sync over the relay: both devices found and authenticated in ${(performance.now() - joinedAt).toFixed(0)} ms`,
    );

    const times: number[] = [];
    a.state = await a.engine.add(a.state, { type: 'note', name: 'bench', notes: 'x' });
    await new Promise((resolve) => setTimeout(resolve, 1_500));
    const id = a.state.entries[0]!.id;
    for (let run = 0; run < RUNS; run++) {
      const arrived = b.nextMerge();
      const started = performance.now();
      a.state = await a.engine.update(a.state, id, { type: 'note', name: 'bench', notes: `edit ${run}` });
      await arrived;
      times.push(performance.now() - started);
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    console.log(
      `sync over the relay: an edit saved on one device merged into the other's file: median ` +
        `${median(times).toFixed(0)} ms of ${RUNS} (budget 1000 ms; runs ${times.map((t) => t.toFixed(0)).join(', ')} ms)`,
    );
  } finally {
    for (const stop of stops) stop();
    await Promise.all(cmds.map((cmd) => cmd.close()));
    await relay.close();
  }
}

await main();
