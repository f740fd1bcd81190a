// @vitest-environment node
// Two devices, each with its own real dispatcher and data directory (two `corvane-cmd --stdio` processes, so two
// session registries and two vault files under one vault key), running the sync session over an in-page channel
// pair in place of the relay: real KK handshakes, real sealing, real merges written to disk.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  createVaultEngine,
  emptyEntriesState,
  HybridClock,
  openEntriesPayload,
  type EntriesState,
  type EntryData,
} from '../../core/vault';
import { CorvaneCmd, corvaneCmdAvailable, corvaneCmdPath } from '../../core/testing/corvane-cmd';
import { loadCatalog } from '../../i18n/catalogs';
import type { JoinMesh, JoinMeshOptions, PeerChannel } from './peer-channel';
import { channelPair } from './secure-channel';
import type { SyncSession } from './sync-session';
import { cmdSyncGroup } from './testing/devices-over-cmd';

const available = corvaneCmdAvailable();
const suite = available ? describe : describe.skip;
if (!available) console.warn(`skipping the sync session test: no corvane-cmd at ${corvaneCmdPath}`);

const VAULT = 'shared-vault';

/** Stands in for the relay: the first two relay meshes that join are joined to each other by a channel pair. */
function pairingHub() {
  const waiting: JoinMeshOptions[] = [];
  const joinMesh: JoinMesh = async (options) => {
    if (!options.peerSource) {
      const other = waiting.shift();
      if (other) {
        const [a, b] = channelPair();
        const peer = (channel: typeof a): PeerChannel => ({
          remotePubkey: 'relay',
          initiator: false,
          channel,
          close: () => {},
        });
        for (const [o, channel] of [
          [other, a],
          [options, b],
        ] as const) {
          void o.onPeer(peer(channel)).catch((e: unknown) => o.report(`peer error: ${String(e)}`));
        }
      } else waiting.push(options);
    }
    return { stop: () => options.onStop() };
  };
  return joinMesh;
}

interface Device {
  cmd: CorvaneCmd;
  session: SyncSession;
  lines: string[];
  changed: { count: number };
  time: { offset: number };
  engine: ReturnType<typeof createVaultEngine>;
  state: EntriesState;
  load(): Promise<EntriesState>;
}

suite('the sync session between two dispatchers', { timeout: 120_000 }, () => {
  const devices: Device[] = [];
  let a: Device;
  let b: Device;

  // A key derivation and two processes' first handshake, on a machine other builds keep busy.
  beforeAll(async () => {
    await loadCatalog('en');
    const cmds = await Promise.all([CorvaneCmd.start(), CorvaneCmd.start()]);
    const base = Date.now();
    const changed = [{ count: 0 }, { count: 0 }];
    const time = [{ offset: 0 }, { offset: 0 }];
    const group = await cmdSyncGroup(cmds, {
      joinMesh: pairingHub(),
      vaultOf: () => VAULT,
      groupKey: Buffer.alloc(32, 7).toString('base64'),
      clockOf: (i) => new HybridClock(`editor-${i}`, () => base + time[i]!.offset),
      entriesChanged: (i) => void changed[i]!.count++,
    });
    for (const [i, d] of group.entries()) {
      const load = async () => (await openEntriesPayload(d.crypto, await d.engine.readEntriesPayload())).state;
      devices.push({ ...d, changed: changed[i]!, time: time[i]!, load });
    }
    [a, b] = devices as [Device, Device];
    // Only the broadcast tick is on the fake clock; the commands answer in real time.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await Promise.all(devices.map((d) => d.session.startSync()));
    await vi.waitFor(
      () => {
        for (const d of devices) expect(d.lines.some((l) => l.startsWith('synced with '))).toBe(true);
      },
      { timeout: 30_000, interval: 100 },
    );
  }, 90_000);
  afterAll(async () => {
    for (const d of devices) d.session.stopSync();
    vi.useRealTimers();
    await Promise.all(devices.map((d) => d.cmd.close()));
  });

  const names = (state: EntriesState) => state.entries.map((e) => e.name);
  /** Reloads a device until its entries have the given names, broadcasting meanwhile. */
  async function untilNames(device: Device, wanted: string[]): Promise<EntriesState> {
    await vi.advanceTimersByTimeAsync(4_000);
    let state = emptyEntriesState();
    await vi.waitFor(
      async () => {
        state = await device.load();
        expect(names(state)).toEqual(wanted);
      },
      { timeout: 30_000, interval: 100 },
    );
    return state;
  }

  it('carries an edit made on either device to the other, and tells the open screens', async () => {
    const mail: EntryData = { type: 'login', name: 'Mail', urls: [], username: 'ann', password: 'first' };
    a.state = await a.engine.add(a.state, mail);
    b.state = await untilNames(b, ['Mail']);
    expect(b.changed.count).toBeGreaterThan(0);
    const id = b.state.entries[0]!.id;
    expect(b.state.entries[0]).toMatchObject({ username: 'ann', password: 'first' });

    b.state = await b.engine.update(b.state, id, { ...mail, name: 'Mail (work)' });
    a.state = await untilNames(a, ['Mail (work)']);
    expect(a.state.entries[0]!.id).toBe(id);
    expect(a.lines.filter((l) => l.includes('error'))).toEqual([]);
  });

  it('ends conflicting edits of one entry equal on both devices, the later edit winning', async () => {
    const note: EntryData = { type: 'note', name: 'Plans', notes: 'first draft' };
    a.state = await a.engine.add(a.state, note);
    b.state = await untilNames(b, ['Mail (work)', 'Plans']);
    a.state = await a.load();
    const id = a.state.entries.find((e) => e.name === 'Plans')!.id;

    // Both edit before either hears of the other; B's edit is the later one.
    a.time.offset = 60_000;
    a.state = await a.engine.update(a.state, id, { ...note, notes: 'edited on A' });
    b.time.offset = 120_000;
    b.state = await b.engine.update(b.state, id, { ...note, name: 'Plans (B)', notes: 'edited on B' });

    const onA = await untilNames(a, ['Mail (work)', 'Plans (B)']);
    const onB = await untilNames(b, ['Mail (work)', 'Plans (B)']);
    expect(onA.entries).toEqual(onB.entries);
    expect(onA.entries.find((e) => e.id === id)).toMatchObject({ notes: 'edited on B' });
    expect(onA.stamps.get(id)).toEqual(onB.stamps.get(id));
  });
});
