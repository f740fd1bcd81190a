// Figure for device sync through the project's relay: two devices in this process, each with its own real
// dispatcher (two corvane-cmd processes, two data directories, one vault key), their sync sessions joined over the
// relay on 127.0.0.1 (relayed transport: Node has no WebRTC). An edit is saved on one device; the figure is the
// time until the other device has merged it into its file. Figures only; nothing passes or fails on time.
//   npx vite-node scripts/bench-sync-relay.ts        (CORVANE_CMD overrides the runner's path)
import WebSocket from 'ws';
import { startRelay } from '../../tools/relay/relay.mjs';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../src/core/testing/corvane-cmd';
import { HybridClock } from '../src/core/vault';
import { loadCatalog } from '../src/i18n/catalogs';
import { joinMesh } from '../src/features/sync/mesh';
import { cmdSyncGroup } from '../src/features/sync/testing/devices-over-cmd';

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
    const merged: ((() => void) | undefined)[] = [];
    const devices = (
      await cmdSyncGroup(cmds, {
        joinMesh,
        // Each device its own vault id: the write queues of one process are per vault id.
        vaultOf: (i) => `bench-relay-${i}`,
        groupKey: Buffer.alloc(32, 9).toString('base64'),
        clockOf: (i) => new HybridClock(`editor-${i}`),
        entriesChanged: (i) => merged[i]?.(),
        sharedWriteQueue: true,
        defaultRelay: relay.url,
      })
    ).map((d, i) => ({ ...d, nextMerge: () => new Promise<void>((resolve) => (merged[i] = resolve)) }));
    for (const d of devices) stops.push(() => d.session.stopSync());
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
