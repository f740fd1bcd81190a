// @vitest-environment node
// The sync session between in-page devices: each with its own stand-in for the native session registry (the
// handshake and sealing are faked at that edge), joined by channel pairs, on fake timers.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  emptyEntriesPayload,
  KEY_MISMATCH_TEXT,
  vaultWriteQueue,
  type EntriesPayload,
  type PayloadStore,
} from '../../core/vault';
import { loadCatalog } from '../../i18n/catalogs';
import type { SyncWasm } from './bridge';
import { createSyncFeed, type SyncEvent } from './feed';
import type { JoinMesh, JoinMeshOptions, PeerChannel, PeerSource } from './peer-channel';
import { encodeRoster, revokeDevice, type Roster, type RosterDevice } from './roster';
import { channelPair } from './secure-channel';
import {
  createSyncSession,
  startSyncMesh,
  syncWithPeer,
  verifyIncomingRoster,
  type MeshState,
  type SyncMeshOptions,
  type SyncSessionDeps,
} from './sync-session';

// Base64 keys whose text order is known: A sorts before B before C.
const KEY_A = 'AAAAaaaaKeyOfDeviceA000000000000000000000000=';
const KEY_B = 'BBBBbbbbKeyOfDeviceB000000000000000000000000=';
const KEY_C = 'CCCCccccKeyOfDeviceC000000000000000000000000=';

function device(id: string, publicKey: string, wall = 1_000): RosterDevice {
  return { id, publicKey, label: id, addedAt: wall, hlc: { wall, counter: 0, node: id } };
}
const rosterOf = (...devices: RosterDevice[]): Roster => ({ devices, revoked: [] });

/** The native registry's part as one device sees it: KK in one message each way, sealing as a visible prefix. */
function fakeWasm(ownKey: string) {
  let next = 1;
  const sessions = new Map<number, string>();
  const starts: ('initiator' | 'responder')[] = [];
  const closed: number[] = [];
  const sent = new Map<number, number>();
  const received = new Map<number, number>();
  const open = (remote: string) => {
    const id = next++;
    sessions.set(id, remote);
    return id;
  };
  const live = (id: number) => {
    if (!sessions.has(id)) throw new Error('unknown session');
  };
  const wasm = {
    handshake_start_initiator: async (_priv: string, remote: string) => {
      starts.push('initiator');
      return { sessionId: open(remote), message: `kk1 from ${ownKey}` };
    },
    handshake_start_responder: async (_priv: string, remote: string) => {
      starts.push('responder');
      return open(remote);
    },
    handshake_read: async (id: number, message: string) => {
      live(id);
      return message.startsWith('kk1') ? { message: `kk2 from ${ownKey}`, done: true } : { message: null, done: true };
    },
    handshake_remote_static: async (id: number) => (live(id), sessions.get(id)!),
    // Each direction of a session counts its messages, as Noise's nonces do: a text opened out of turn fails.
    handshake_encrypt: async (id: number, text: string) => {
      live(id);
      const n = sent.get(id) ?? 0;
      sent.set(id, n + 1);
      return `sealed:${n}:${text}`;
    },
    handshake_decrypt: async (id: number, sealed: string) => {
      live(id);
      const [, n, text] = /^sealed:(\d+):([^]*)$/.exec(sealed)!;
      const expected = received.get(id) ?? 0;
      if (Number(n) !== expected) throw new Error(`decrypt: nonce ${n}, expected ${expected}`);
      received.set(id, expected + 1);
      return text!;
    },
    handshake_close: async (id: number) => {
      closed.push(id);
      sessions.delete(id);
    },
    roster_verify: async () => true,
  };
  return { wasm: wasm as unknown as SyncWasm, starts, closed, sessions };
}

/** Lets every pending promise chain run (the fakes answer in microtasks), without moving the fake clock. */
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise<void>((resolve) => setImmediate(resolve));
}

function peerEnds(): { a: PeerChannel; b: PeerChannel } {
  const [endA, endB] = channelPair();
  return {
    a: { remotePubkey: 'relay-of-b', initiator: true, channel: endA, close: vi.fn() },
    b: { remotePubkey: 'relay-of-a', initiator: true, channel: endB, close: vi.fn() },
  };
}

/** A device on its own: its options for one mesh, what it was sent and what it merged. */
function meshDevice(publicKey: string, roster: Roster) {
  const fake = fakeWasm(publicKey);
  const lines: string[] = [];
  const payloads: string[] = [];
  const rosters: string[] = [];
  const state = { roster, payload: JSON.stringify(emptyEntriesPayload()) };
  const options: SyncMeshOptions = {
    relayUrl: 'ws://127.0.0.1:1',
    iceUrl: '',
    groupKeyB64: 'group-key',
    privateKey: `private of ${publicKey}`,
    publicKey,
    roster,
    wasm: fake.wasm,
    report: (line) => lines.push(line),
    localRoster: async () => encodeRoster(state.roster),
    takeRemoteRoster: async (text) => void rosters.push(text),
    localPayload: async () => state.payload,
    takeRemotePayload: async (text) => void payloads.push(text),
    joinMesh: async () => ({ stop: () => {} }),
    now: () => Date.now(),
  };
  const mesh: MeshState = { table: new Map(), stopped: false };
  return { ...fake, lines, payloads, rosters, state, options, mesh };
}

type MeshDevice = ReturnType<typeof meshDevice>;

/** Runs both ends of one peer connection; the loops' outcomes are kept, never left unhandled. */
function connect(a: MeshDevice, b: MeshDevice) {
  const ends = peerEnds();
  const loops = [syncWithPeer(a.options, ends.a, a.mesh), syncWithPeer(b.options, ends.b, b.mesh)].map((p) =>
    p.then(
      () => 'ended',
      (e: unknown) => e,
    ),
  );
  return { ends, loops };
}

beforeAll(async () => {
  await loadCatalog('en');
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('syncing with one peer', () => {
  it('refuses a key that is not in the roster before any handshake, and closes the channel', async () => {
    const a = meshDevice(KEY_A, rosterOf(device('a', KEY_A)));
    const c = meshDevice(KEY_C, rosterOf(device('a', KEY_A), device('c', KEY_C)));
    const { ends, loops } = connect(a, c);
    await settle();
    expect(await loops[0]).toBe('ended');
    expect(a.lines).toContain(`⚠ ${KEY_C.slice(0, 8)} not in roster — ignoring`);
    expect(ends.a.close).toHaveBeenCalled();
    // Nothing of the unknown key reached the session registry.
    expect(a.starts).toEqual([]);
    expect(a.mesh.table.size).toBe(0);
  });

  it('gives up on a peer that never sends its key after 15 s', async () => {
    const a = meshDevice(KEY_A, rosterOf(device('a', KEY_A), device('b', KEY_B)));
    const ends = peerEnds();
    const loop = syncWithPeer(a.options, ends.a, a.mesh);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(ends.a.close).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await loop;
    expect(a.lines).toContain('handshake failed: roster-auth timed out');
    expect(ends.a.close).toHaveBeenCalled();
  });

  it.each([
    { first: 'the smaller key', order: ['a', 'b'] as const },
    { first: 'the larger key', order: ['b', 'a'] as const },
  ])('lets the smaller key initiate KK on both sides when $first starts', async ({ order }) => {
    const roster = rosterOf(device('a', KEY_A), device('b', KEY_B));
    const devices = { a: meshDevice(KEY_A, roster), b: meshDevice(KEY_B, roster) };
    const ends = peerEnds();
    const [x, y] = order;
    const loops = [
      syncWithPeer(devices[x].options, x === 'a' ? ends.a : ends.b, devices[x].mesh),
      syncWithPeer(devices[y].options, y === 'a' ? ends.a : ends.b, devices[y].mesh),
    ];
    await settle();
    expect(devices.a.starts).toEqual(['initiator']);
    expect(devices.b.starts).toEqual(['responder']);
    expect(devices.a.lines).toContain(`synced with ${KEY_B.slice(0, 8)} ✅`);
    // Each side sent its sync message right after the handshake.
    expect(devices.a.payloads).toHaveLength(1);
    expect(devices.b.payloads).toHaveLength(1);
    expect(devices.a.rosters).toEqual([encodeRoster(roster)]);
    for (const d of Object.values(devices)) for (const r of d.mesh.table.values()) r.close();
    await Promise.all(loops);
  });

  it('closes the older channel and its session when the same device connects again; the old loop leaves the new record', async () => {
    const roster = rosterOf(device('a', KEY_A), device('b', KEY_B));
    const a = meshDevice(KEY_A, roster);
    const b = meshDevice(KEY_B, roster);
    const first = connect(a, b);
    await settle();
    const older = a.mesh.table.get(KEY_B)!;
    expect(older).toBeDefined();

    const b2 = meshDevice(KEY_B, roster);
    const second = connect(a, b2);
    await settle();
    const newer = a.mesh.table.get(KEY_B)!;
    expect(newer).not.toBe(older);
    expect(older.secure.isClosed).toBe(true);
    expect(first.ends.a.close).toHaveBeenCalled();
    expect(a.closed).toEqual([older.secure.sessionId]);
    expect(await first.loops[0]).toBe('ended');
    // The older loop ended without touching the newer record, which still carries messages.
    expect(a.mesh.table.get(KEY_B)).toBe(newer);
    b2.state.payload = JSON.stringify({ entries: [], tombstones: [], marker: 1 });
    await b2.mesh.table.get(KEY_A)!.secure.send(JSON.stringify({ entries: 'from the newer channel', roster: '' }));
    await settle();
    expect(a.payloads.at(-1)).toBe('from the newer channel');
    newer.close();
    await settle();
    expect(await second.loops[0]).toBe('ended');
  });

  it('drops a peer whose key left the roster when its next message arrives', async () => {
    const roster = rosterOf(device('a', KEY_A), device('b', KEY_B));
    const a = meshDevice(KEY_A, roster);
    const b = meshDevice(KEY_B, roster);
    const { loops } = connect(a, b);
    await settle();
    a.state.roster = revokeDevice(roster, 'b', { wall: 2_000, counter: 0, node: 'a' });
    const before = a.payloads.length;
    await b.mesh.table.get(KEY_A)!.secure.send(JSON.stringify({ entries: 'late', roster: '' }));
    await settle();
    expect(await loops[0]).toBe('ended');
    expect(a.payloads).toHaveLength(before);
    expect(a.mesh.table.size).toBe(0);
    expect(a.closed).toHaveLength(1);
  });

  it('ends its loop with the failure of a merge, leaving the peer in the table', async () => {
    const roster = rosterOf(device('a', KEY_A), device('b', KEY_B));
    const a = meshDevice(KEY_A, roster);
    const b = meshDevice(KEY_B, roster);
    a.options.takeRemotePayload = async () => {
      throw new Error(KEY_MISMATCH_TEXT);
    };
    const { loops } = connect(a, b);
    await settle();
    expect(await loops[0]).toEqual(new Error(KEY_MISMATCH_TEXT));
    expect(a.mesh.table.has(KEY_B)).toBe(true);
  });
});

describe('an incoming roster', () => {
  const signed = (record: RosterDevice, sig: string): RosterDevice => ({
    ...record,
    sigKey: `sig-key-${record.id}`,
    sig,
  });
  const verifier = {
    roster_verify: async (_key: string, _text: string, sig: string) => {
      if (sig === 'broken') throw new Error('signature: malformed');
      return sig === 'good';
    },
  } as unknown as SyncWasm;

  it.each([
    { name: 'an unsigned new device is taken', incoming: device('c', KEY_C), kept: true },
    { name: 'a new device with a valid signature is taken', incoming: signed(device('c', KEY_C), 'good'), kept: true },
    { name: 'a forged signature is dropped', incoming: signed(device('c', KEY_C), 'forged'), kept: false },
    { name: 'a signature that fails to check is dropped', incoming: signed(device('c', KEY_C), 'broken'), kept: false },
    {
      name: 'a forged admission is dropped',
      incoming: { ...device('c', KEY_C), admission: { by: 'a', sig: 'forged' } },
      kept: false,
    },
    {
      name: 'an admission by a device with an admission key is taken',
      incoming: { ...device('c', KEY_C), admission: { by: 'a', sig: 'good' } },
      kept: true,
    },
  ])('$name', async ({ incoming, kept }) => {
    const local = rosterOf({ ...device('a', KEY_A), admissionKey: 'admission-of-a' }, device('b', KEY_B));
    const text = await verifyIncomingRoster(verifier, encodeRoster(rosterOf(incoming)), local);
    expect(JSON.parse(text!).devices.map((d: RosterDevice) => d.id)).toEqual(kept ? ['c'] : []);
  });

  it('keeps a stored signed record when a forged newer version of it arrives', async () => {
    const mine = signed(device('b', KEY_B), 'good');
    const local = rosterOf(device('a', KEY_A), mine);
    const forged = { ...signed(device('b', KEY_C, 9_000), 'forged'), sigKey: mine.sigKey };
    const text = await verifyIncomingRoster(verifier, encodeRoster(rosterOf(forged)), local);
    expect(JSON.parse(text!).devices).toEqual([]);
  });

  it('ignores a roster that does not read', async () => {
    expect(await verifyIncomingRoster(verifier, '{"devices":"none"}', rosterOf())).toBeUndefined();
  });
});

describe('a sync mesh', () => {
  function joined() {
    const calls: JoinMeshOptions[] = [];
    const stopped: number[] = [];
    const joinMesh: JoinMesh = async (options) => {
      calls.push(options);
      const n = calls.length - 1;
      return { stop: () => void stopped.push(n) };
    };
    return { calls, stopped, joinMesh };
  }

  async function twoDevices() {
    const roster = rosterOf(device('a', KEY_A), device('b', KEY_B));
    const a = meshDevice(KEY_A, roster);
    const b = meshDevice(KEY_B, roster);
    const join = joined();
    a.options.joinMesh = join.joinMesh;
    const mesh = await startSyncMesh(a.options);
    const ends = peerEnds();
    const loopA = join.calls[0]!.onPeer(ends.a).catch((e: unknown) => e);
    const loopB = syncWithPeer(b.options, ends.b, b.mesh).catch((e: unknown) => e);
    await settle();
    return { a, b, join, mesh, ends, loops: [loopA, loopB] };
  }

  it('joins the sync room with hourly rooms and reports that it listens', async () => {
    const { a, join, mesh } = await twoDevices();
    expect(join.calls[0]).toMatchObject({ roomLabel: 'corvane/sync', epochRooms: true, groupKeyB64: 'group-key' });
    expect(a.lines).toContain('syncing — listening for peers…');
    mesh.stop();
    expect(join.stopped).toEqual([0]);
  });

  it('broadcasts every 4 s and drops a peer silent for more than 20 s at the following tick', async () => {
    const { a, b, mesh, ends } = await twoDevices();
    const record = mesh.table.get(KEY_B);
    expect(record).toBeDefined();
    // B runs no mesh of its own here, so it never sends again after its first message. Every message carries
    // the roster (the payload only when it changed or went unacknowledged).
    await vi.advanceTimersByTimeAsync(4_000);
    expect(b.rosters).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(16_000);
    // 20 s of silence is not yet "more than 20 s".
    expect(a.lines.filter((l) => l.includes('idle'))).toEqual([]);
    expect(b.rosters).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(a.lines).toContain(`peer ${KEY_B.slice(0, 8)} idle — dropping`);
    expect(mesh.table.size).toBe(0);
    expect(ends.a.close).toHaveBeenCalled();
    expect(a.closed).toEqual([record!.secure.sessionId]);
    expect(b.rosters).toHaveLength(6);
    mesh.stop();
  });

  it('disconnects a revoked peer at the next broadcast instead of sending to it', async () => {
    const { a, b, mesh, ends } = await twoDevices();
    const sent = b.payloads.length;
    a.state.roster = revokeDevice(a.state.roster, 'b', { wall: 2_000, counter: 0, node: 'a' });
    await vi.advanceTimersByTimeAsync(4_000);
    expect(a.lines).toContain(`peer ${KEY_B.slice(0, 8)} revoked — disconnecting`);
    expect(mesh.table.size).toBe(0);
    expect(ends.a.close).toHaveBeenCalled();
    expect(b.payloads).toHaveLength(sent);
    mesh.stop();
  });

  it('keeps the pieces of long messages in order when broadcasts overlap', async () => {
    const { a, b, mesh } = await twoDevices();
    // A new payload for each broadcast: each is sent.
    const texts = [1, 2, 3].map((n) => JSON.stringify({ entries: [], tombstones: [], note: 'ü'.repeat(40_000) + n }));
    const read = [...texts];
    a.options.localPayload = async () => read.shift()!;
    await Promise.all([mesh.broadcastNow(), mesh.broadcastNow(), mesh.broadcastNow()]);
    await settle();
    expect(b.payloads.slice(-3)).toEqual(texts);
    // A piece opened out of turn would have failed B's loop and closed its channel.
    expect(b.mesh.table.get(KEY_A)!.secure.isClosed).toBe(false);
    mesh.stop();
  });

  it('builds the sync message once per broadcast, whatever the number of peers', async () => {
    const roster = rosterOf(device('a', KEY_A), device('b', KEY_B), device('c', KEY_C));
    const a = meshDevice(KEY_A, roster);
    const join = joined();
    a.options.joinMesh = join.joinMesh;
    let edits = 0;
    // Changed before every read, so every broadcast carries it.
    const read = vi.fn(async () => JSON.stringify({ ...emptyEntriesPayload(), edits: edits++ }));
    a.options.localPayload = read;
    const mesh = await startSyncMesh(a.options);
    const others = [meshDevice(KEY_B, roster), meshDevice(KEY_C, roster)];
    for (const other of others) {
      const ends = peerEnds();
      void join.calls[0]!.onPeer(ends.a).catch(() => {});
      void syncWithPeer(other.options, ends.b, other.mesh).catch(() => {});
    }
    await settle();
    read.mockClear();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(read).toHaveBeenCalledTimes(1);
    expect(others.map((o) => o.payloads.length)).toEqual([2, 2]);
    mesh.stop();
  });

  it('closes every peer when stopped and keeps a peer that finishes its handshake afterwards out', async () => {
    const { a, mesh, ends } = await twoDevices();
    mesh.stop();
    expect(mesh.table.size).toBe(0);
    expect(ends.a.close).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(8_000);
    expect(a.lines.filter((l) => l.includes('idle'))).toEqual([]);
  });
});

// ---- the page's session ------------------------------------------------------------------------------------------

const VAULT = 'vault-1';
const OTHER = 'vault-2';
const stamp = (wall: number, node = 'remote') => ({ wall, counter: 0, node });
const sealed = (id: string, wall: number, node = 'remote') => ({
  id,
  wrappedDek: 'dek',
  dekIv: 'iv',
  ciphertext: `ct-${id}-${wall}`,
  iv: 'iv',
  hlc: stamp(wall, node),
});

/** A vault file held in memory, with a write that can be made to fail or to wait. */
function memoryVault() {
  let payload: EntriesPayload = emptyEntriesPayload();
  const writes: EntriesPayload[] = [];
  const control = { fail: undefined as Error | undefined, hold: undefined as Promise<void> | undefined };
  const store: PayloadStore = {
    readEntriesPayload: async () => {
      await control.hold;
      return structuredClone(payload);
    },
    writeEntriesBlob: async (next) => {
      if (control.fail) throw control.fail;
      payload = structuredClone(next);
      writes.push(payload);
    },
  };
  return {
    store,
    writes,
    control,
    get payload() {
      return payload;
    },
  };
}

function pageSession(options: { active?: string; vaults?: string[] } = {}) {
  const meta = new Map<string, unknown>();
  if (options.active) meta.set('active-vault', options.active);
  meta.set('vault.registry', { vaults: (options.vaults ?? [VAULT]).map((id) => ({ id, label: '', createdAt: 1 })) });
  const roster = rosterOf(device('a', KEY_A), device('b', KEY_B), device('c', KEY_C));
  for (const id of options.vaults ?? [VAULT]) meta.set(`sync.group:${id}`, { groupKey: 'Z3JvdXAta2V5', roster });
  const writesOf = new Map<string, number>();
  const storage = {
    getMeta: async (key: string) => structuredClone(meta.get(key)),
    setMeta: async (key: string, value: unknown) => {
      writesOf.set(key, (writesOf.get(key) ?? 0) + 1);
      meta.set(key, structuredClone(value));
    },
    removeMeta: async (key: string) => void meta.delete(key),
  };
  const vaults = new Map<string, ReturnType<typeof memoryVault>>();
  const vaultOf = (id: string) => {
    if (!vaults.has(id)) vaults.set(id, memoryVault());
    return vaults.get(id)!;
  };
  const feed = createSyncFeed();
  const lines: string[] = [];
  const events: SyncEvent[] = [];
  feed.onStatus((line) => lines.push(line));
  feed.onEvent((event) => events.push(event));
  const fake = fakeWasm(KEY_A);
  const joins: JoinMeshOptions[] = [];
  const stops: number[] = [];
  const browserPeers: PeerSource = () => ({ stop: () => {} });
  const changed = vi.fn();
  const published = vi.fn(async () => {});
  const deps: SyncSessionDeps = {
    storage,
    openPayloadStore: (id) => vaultOf(id).store,
    wasm: fake.wasm,
    deviceKeypair: async () => ({ privateKey: 'private of A', publicKey: KEY_A }),
    publishSyncIdentity: published,
    feed,
    joinMesh: async (o) => {
      joins.push(o);
      const n = joins.length - 1;
      return { stop: () => void stops.push(n) };
    },
    browserPeers,
    entriesChanged: changed,
    defaultRelay: 'ws://127.0.0.1:9',
  };
  const session = createSyncSession(deps);

  /** Connects another device (B unless named) on the relay mesh; `send` sends it a payload. */
  async function peerB(key = KEY_B) {
    const b = meshDevice(key, roster);
    const ends = peerEnds();
    const relay = joins.findLast((o) => o.peerSource === undefined)!;
    void relay.onPeer(ends.a).catch((e: unknown) => lines.push(`loop failed: ${String(e)}`));
    void syncWithPeer(b.options, ends.b, b.mesh).catch(() => {});
    await settle();
    const send = async (payload: EntriesPayload) => {
      await b.mesh.table.get(KEY_A)!.secure.send(JSON.stringify({ entries: JSON.stringify(payload), roster: '' }));
    };
    return { b, send };
  }

  return { session, meta, writesOf, vaultOf, lines, events, joins, stops, changed, published, peerB, browserPeers };
}

describe('what a broadcast sends', () => {
  /** Two devices each running a mesh, joined by one channel pair. */
  async function meshPair(payload: string) {
    const roster = rosterOf(device('a', KEY_A), device('b', KEY_B));
    const [a, b] = [meshDevice(KEY_A, roster), meshDevice(KEY_B, roster)];
    a.state.payload = payload;
    const meshes: { stop(): void }[] = [];
    const ends = peerEnds();
    for (const [d, end] of [
      [a, ends.a],
      [b, ends.b],
    ] as const) {
      let onPeer!: JoinMeshOptions['onPeer'];
      d.options.joinMesh = async (options) => {
        onPeer = options.onPeer;
        return { stop: () => {} };
      };
      meshes.push(await startSyncMesh(d.options));
      void onPeer(end).catch(() => {});
    }
    await settle();
    return { a, b, ends, stop: () => meshes.forEach((m) => m.stop()) };
  }

  it('sends an unchanged payload no more once the peer has it, and a changed one at the next tick', async () => {
    const first = JSON.stringify({ ...emptyEntriesPayload(), note: 'first' });
    const { a, b, stop } = await meshPair(first);
    expect(b.payloads).toEqual([first]);
    await vi.advanceTimersByTimeAsync(5 * 4_000);
    // B heard from A at every tick (the roster), but the payload only once.
    expect(b.payloads).toEqual([first]);
    expect(b.rosters.length).toBeGreaterThanOrEqual(6);
    expect(b.lines.filter((l) => l.includes('idle'))).toEqual([]);

    const second = JSON.stringify({ ...emptyEntriesPayload(), note: 'second' });
    a.state.payload = second;
    await vi.advanceTimersByTimeAsync(4_000);
    expect(b.payloads).toEqual([first, second]);
    stop();
  });

  it.each([
    ['that never acknowledges', 0, [1, 1, 1, 2]],
    ['still receiving the last message', 3, [1, 1, 1, 1]],
  ])('with a peer %s, sends the payload again only after it left unacknowledged', async (_, pending, counts) => {
    const roster = rosterOf(device('a', KEY_A), device('b', KEY_B));
    const [a, b] = [meshDevice(KEY_A, roster), meshDevice(KEY_B, roster)];
    let onPeer!: JoinMeshOptions['onPeer'];
    a.options.joinMesh = async (options) => {
      onPeer = options.onPeer;
      return { stop: () => {} };
    };
    const mesh = await startSyncMesh(a.options);
    const ends = peerEnds();
    ends.a.pending = () => pending;
    // B runs no mesh: after its first message (sent before it heard A's payload) it acknowledges nothing.
    void onPeer(ends.a).catch(() => {});
    void syncWithPeer(b.options, ends.b, b.mesh).catch(() => {});
    await settle();
    const seen: number[] = [];
    for (let tick = 0; tick < 4; tick++) {
      await vi.advanceTimersByTimeAsync(4_000);
      seen.push(b.payloads.length);
    }
    // Left at the first tick; sent again 12 s later, unless the relay has not yet taken it all.
    expect(seen).toEqual(counts);
    expect(b.rosters).toHaveLength(pending > 0 ? 1 : 5);
    mesh.stop();
  });
});

describe('the sync session of the page', () => {
  it('starts two meshes for the only vault of the registry, one over the relay and one over linked browsers', async () => {
    const page = pageSession();
    await page.session.startSync();
    expect(page.joins).toHaveLength(2);
    expect(page.joins[0]).toMatchObject({ relayUrl: 'ws://127.0.0.1:9', iceUrl: '', groupKeyB64: 'Z3JvdXAta2V5' });
    expect(page.joins.map((j) => j.peerSource)).toEqual([undefined, page.browserPeers]);
    expect(page.session.syncedVault).toBe(VAULT);
    // The group key never shows in a status line while sync runs.
    page.session.stopSync();
    expect(page.stops).toEqual([0, 1]);
  });

  it.each([
    { name: 'no active vault among several', options: { vaults: [VAULT, OTHER] } },
    { name: 'a vault without a group', options: { active: 'vault-3' } },
  ])('does nothing for $name', async ({ options }) => {
    const page = pageSession(options);
    await page.session.startSync();
    expect(page.joins).toEqual([]);
  });

  it('sends a save of the synced vault to its peers at once, and stops with sync', async () => {
    const page = pageSession();
    await page.session.startSync();
    const { b } = await page.peerB();
    expect(b.payloads).toHaveLength(1);
    await page.vaultOf(VAULT).store.writeEntriesBlob({ entries: [sealed('saved', 10)], tombstones: [] });
    // No tick passes: the save itself sends it.
    vaultWriteQueue(VAULT).wrote();
    await settle();
    expect(b.payloads.map((p) => (JSON.parse(p) as EntriesPayload).entries.map((e) => e.id))).toEqual([[], ['saved']]);

    page.session.stopSync();
    await page.vaultOf(VAULT).store.writeEntriesBlob({ entries: [sealed('later', 20)], tombstones: [] });
    vaultWriteQueue(VAULT).wrote();
    await settle();
    expect(b.payloads).toHaveLength(2);
  });

  it('merges a peer payload, tells open screens, and writes the last sync time at most every 30 s', async () => {
    const page = pageSession();
    await page.session.startSync();
    const { send } = await page.peerB();
    await send({ entries: [sealed('e1', 10)], tombstones: [] });
    await settle();
    expect(page.vaultOf(VAULT).payload.entries.map((e) => e.id)).toEqual(['e1']);
    expect(page.changed).toHaveBeenCalledTimes(1);
    const first = Date.now();
    expect(page.meta.get(`sync.lastSyncedAt:${VAULT}`)).toBe(first);
    expect(page.events).toEqual([{ kind: 'synced', at: first }]);

    await vi.advanceTimersByTimeAsync(10_000);
    await send({ entries: [sealed('e1', 10), sealed('e2', 20)], tombstones: [] });
    await settle();
    expect(page.vaultOf(VAULT).payload.entries.map((e) => e.id)).toEqual(['e1', 'e2']);
    expect(page.writesOf.get(`sync.lastSyncedAt:${VAULT}`)).toBe(1);
    expect(page.events).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(20_000);
    await send({ entries: [sealed('e1', 10), sealed('e2', 20)], tombstones: [] });
    await settle();
    // Nothing changed, so nothing was written to the vault, but the time of the last sync moves on.
    expect(page.vaultOf(VAULT).writes).toHaveLength(2);
    expect(page.writesOf.get(`sync.lastSyncedAt:${VAULT}`)).toBe(2);
    expect(page.events.at(-1)).toEqual({ kind: 'synced', at: first + 30_000 });
    page.session.stopSync();
  });

  it.each([
    { name: 'a lock', leave: (page: ReturnType<typeof pageSession>) => page.session.stopSync() },
    { name: 'a vault switch', leave: (page: ReturnType<typeof pageSession>) => void page.session.switchVault(OTHER) },
  ])('drops a merge still queued after $name', async ({ leave }) => {
    const page = pageSession({ active: VAULT, vaults: [VAULT, OTHER] });
    await page.session.startSync();
    const b = await page.peerB();
    const c = await page.peerB(KEY_C);
    const vault = page.vaultOf(VAULT);
    let release!: () => void;
    vault.control.hold = new Promise((resolve) => (release = resolve));
    // Each peer's loop waits for its own merge, so two peers are needed for a merge to wait in the queue.
    await b.send({ entries: [sealed('e1', 10)], tombstones: [] });
    await c.send({ entries: [sealed('e2', 20)], tombstones: [] });
    await settle();
    leave(page);
    vault.control.hold = undefined;
    release();
    await settle();
    // The merge under way when sync stopped finishes; the one queued behind it is dropped.
    expect(vault.payload.entries.map((e) => e.id)).toEqual(['e1']);
    expect(page.lines).toContain("sync: dropped a merge for a vault we've since left");
    expect(page.session.running).toBe(false);
  });

  it('keeps merging after a merge failed', async () => {
    const page = pageSession();
    await page.session.startSync();
    const vault = page.vaultOf(VAULT);
    vault.control.fail = new Error(KEY_MISMATCH_TEXT);
    const first = await page.peerB();
    await first.send({ entries: [sealed('e1', 10)], tombstones: [] });
    await settle();
    expect(page.lines).toContainEqual(expect.stringContaining(KEY_MISMATCH_TEXT));
    vault.control.fail = undefined;
    // A new connection of the same device replaces the one whose loop ended.
    const second = await page.peerB();
    await second.send({ entries: [sealed('e2', 20)], tombstones: [] });
    await settle();
    expect(vault.payload.entries.map((e) => e.id)).toEqual(['e2']);
    page.session.stopSync();
  });

  it('merges an incoming roster into the stored group and says so', async () => {
    const page = pageSession();
    await page.session.startSync();
    const { b } = await page.peerB();
    const withC = { devices: [...b.state.roster.devices, device('c', KEY_C, 5_000)], revoked: [] };
    await b.mesh.table.get(KEY_A)!.secure.send(JSON.stringify({ entries: '', roster: encodeRoster(withC) }));
    await settle();
    const group = page.meta.get(`sync.group:${VAULT}`) as { groupKey: string; roster: Roster };
    expect(group.groupKey).toBe('Z3JvdXAta2V5');
    expect(group.roster.devices.map((d) => d.id)).toEqual(['a', 'b', 'c']);
    expect(page.events.filter((e) => e.kind === 'roster')).toHaveLength(1);
    page.session.stopSync();
  });

  it('starts on unlock after publishing the identity, stops on lock, and starts once for two unlocks', async () => {
    const page = pageSession();
    const listeners = new Set<(locked: boolean) => void>();
    const remove = page.session.installLockHook((listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    });
    const tell = (locked: boolean) => listeners.forEach((l) => l(locked));
    tell(false);
    tell(false);
    await settle();
    expect(page.published).toHaveBeenCalledTimes(2);
    expect(page.joins).toHaveLength(2);
    expect(page.session.running).toBe(true);
    tell(true);
    expect(page.session.running).toBe(false);
    expect(page.stops).toEqual([0, 1]);
    remove();
    expect(listeners.size).toBe(0);
  });

  it('reports a failed start as a sync error', async () => {
    const page = pageSession();
    page.meta.set('sync.relay', 'ws://127.0.0.1:2');
    const failing = createSyncSession({
      storage: {
        getMeta: async (key) => page.meta.get(key),
        setMeta: async () => {},
        removeMeta: async () => {},
      },
      openPayloadStore: () => memoryVault().store,
      wasm: fakeWasm(KEY_A).wasm,
      deviceKeypair: () => Promise.reject(new Error('no credential store on this system')),
      publishSyncIdentity: async () => {},
      feed: (() => {
        const feed = createSyncFeed();
        feed.onStatus((l) => page.lines.push(l));
        return feed;
      })(),
      joinMesh: async () => ({ stop: () => {} }),
      browserPeers: () => ({ stop: () => {} }),
      entriesChanged: () => {},
    });
    await failing.ensureSync();
    expect(page.lines).toContain('sync error: no credential store on this system');
    expect(failing.running).toBe(false);
  });

  it('stays on a switch to the vault it syncs, and stops and forgets its clock on a switch to another', async () => {
    const page = pageSession({ active: VAULT, vaults: [VAULT, OTHER] });
    await page.session.startSync();
    await page.session.switchVault(VAULT);
    expect(page.session.running).toBe(true);
    await page.session.switchVault(OTHER);
    expect(page.session.running).toBe(false);
    expect(page.session.syncedVault).toBeUndefined();
  });

  it('rejects a pending approval, stops the enrolment and sync, and reports the disconnection', async () => {
    const page = pageSession();
    await page.session.startSync();
    const order: string[] = [];
    page.session.attachEnrolment({
      rejectPendingApproval: () => order.push('reject'),
      stopEnrollment: async () => void order.push('stop enrolment'),
    });
    await page.session.stopSyncSpike();
    expect(order).toEqual(['reject', 'stop enrolment']);
    expect(page.session.running).toBe(false);
    expect(page.lines.at(-1)).toBe('disconnected');
  });

  it('forgets the relay settings', async () => {
    const page = pageSession();
    page.meta.set('sync.relay', 'ws://127.0.0.1:2');
    page.meta.set('sync.iceUrl', 'http://127.0.0.1:3/ice-servers');
    await page.session.forgetRelaySettings();
    expect([page.meta.has('sync.relay'), page.meta.has('sync.iceUrl')]).toEqual([false, false]);
  });
});
