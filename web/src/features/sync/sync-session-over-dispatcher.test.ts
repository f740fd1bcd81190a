// @vitest-environment node
// Two devices, each with its own real dispatcher and data directory (two `corvane-cmd --stdio` processes, so two
// session registries and two vault files under one vault key), running the sync session over an in-page channel
// pair in place of the relay: real KK handshakes, real sealing, real merges written to disk.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  buildPasswordSlot,
  createPayloadStore,
  createVaultEngine,
  decodeVaultBlob,
  emptyEntriesPayload,
  emptyEntriesState,
  HybridClock,
  openEntriesPayload,
  sealNewVault,
  type EntriesState,
  type EntryData,
} from '../../core/vault';
import {
  CorvaneCmd,
  cmdAutofill,
  cmdCrypto,
  cmdStorage,
  corvaneCmdAvailable,
  corvaneCmdPath,
} from '../../core/testing/corvane-cmd';
import { loadCatalog } from '../../i18n/catalogs';
import { createSyncWasm, type HandshakeKeypair } from './bridge';
import { createSyncFeed } from './feed';
import type { JoinMesh, JoinMeshOptions, PeerChannel } from './peer-channel';
import type { Roster } from './roster';
import { channelPair } from './secure-channel';
import { createSyncSession, type SyncSession } from './sync-session';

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
    const joinMesh = pairingHub();
    const base = Date.now();
    // One vault file, as enrolment leaves it on both devices.
    const first = cmdCrypto(cmds[0]!);
    const file = await sealNewVault(first, [await buildPasswordSlot(first, 'a password')], emptyEntriesPayload());
    for (const [i, cmd] of cmds.entries()) {
      const crypto = cmdCrypto(cmd);
      const storage = cmdStorage(cmd, VAULT);
      const readDecodedBlob = async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) });
      await storage.writeVaultBlob(file);
      for (const [key, value] of [
        ['vault.registry', { vaults: [{ id: VAULT, label: 'Shared', createdAt: 1 }] }],
        ['active-vault', VAULT],
        [`sync.group:${VAULT}`, { groupKey: Buffer.alloc(32, 7).toString('base64'), roster }],
      ] as const) {
        await cmd.call('storage_set_meta', { key, value });
      }
      const feed = createSyncFeed();
      const lines: string[] = [];
      feed.onStatus((line) => lines.push(line));
      const changed = { count: 0 };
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
        entriesChanged: () => void changed.count++,
      });
      const time = { offset: 0 };
      const clock = new HybridClock(`editor-${i}`, () => base + time.offset);
      const engine = createVaultEngine({
        crypto,
        storage,
        autofill: cmdAutofill(cmd),
        readDecodedBlob,
        clock: () => clock,
      });
      const load = async () => (await openEntriesPayload(crypto, await engine.readEntriesPayload())).state;
      devices.push({ cmd, session, lines, changed, time, engine, state: emptyEntriesState(), load });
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
