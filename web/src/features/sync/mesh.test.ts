// @vitest-environment node
// The mesh over an in-memory relay that routes by room like the real one, with a fake clock: padding, chunking and
// reassembly, duplicate deliveries, discovery, hourly rooms, reconnects, the ICE list and the browser-link source.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCatalog } from '../../i18n/catalogs';
import { SYNC_ROOM } from './constants';
import {
  BROWSER_IGNORE_MS,
  CHUNK_UNITS,
  DATA_CHANNEL_HIGH_WATER,
  DATA_CHANNEL_LOW_WATER,
  HOUR_MS,
  MAX_PARTIALS_PER_SENDER,
  PARTIAL_IDLE_MS,
  RECENT_EVENT_IDS,
  RELAYED_PIECE_BYTES,
  Reassembly,
  RelayMesh,
  chunkText,
  createBrowserLinkPeerSource,
  deriveIceUrl,
  fetchIceServers,
  joinMesh,
  padText,
  parseIceServers,
  unpadText,
  type BrowserLink,
  type RelayMeshOptions,
  type RtcConstructor,
} from './mesh';
import type { PeerChannel } from './peer-channel';
import { buildEvent, deriveRoomId, openContent, sealContent, type RelayEvent, type RelaySocket } from './relay';
import type { SyncWasm } from './bridge';
import { PIECE_BYTES, pieces, SEAL_TAG_BYTES, secureReceive, secureSend, type TextChannel } from './secure-channel';

// Captured before any test fakes the timers: WebCrypto works in real time, so waits for it use the real clock.
const realSetTimeout = globalThis.setTimeout;
const realSleep = (ms: number) => new Promise<void>((resolve) => realSetTimeout(resolve, ms));

async function until(what: string, check: () => boolean, ms = 5_000): Promise<void> {
  const end = performance.now() + ms;
  while (!check()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await realSleep(2);
  }
}

/** Lets queued crypto and socket work finish: nothing further is expected to happen. */
async function quiet(): Promise<void> {
  await realSleep(60);
}

beforeAll(() => loadCatalog('en'));
afterEach(() => vi.useRealTimers());

const GROUP = Buffer.alloc(32, 9).toString('base64');
const KEY_A = 'a'.repeat(64);
const KEY_B = 'b'.repeat(64);
const KEY_C = 'c'.repeat(64);

// The relay checks events with BIP-340 natively; here a signature is the id twice, which only this fake accepts.
function fakeSigner(pubkeyHex: string) {
  return {
    pubkeyHex,
    sign: async (id: string) => id + id,
    verify: async (_pk: string, id: string, sig: string) => sig === id + id,
  };
}

class MemorySocket implements RelaySocket {
  readyState = 0;
  onopen: ((ev: Event) => unknown) | null = null;
  onmessage: ((ev: MessageEvent) => unknown) | null = null;
  onclose: ((ev: CloseEvent) => unknown) | null = null;
  onerror: ((ev: Event) => unknown) | null = null;
  subs = new Map<string, string[]>();
  sent: unknown[] = [];
  private readonly relay: MemoryRelay;
  constructor(relay: MemoryRelay) {
    this.relay = relay;
  }
  send(data: string) {
    if (this.readyState !== 1) throw new Error('socket not open');
    if (data === 'ping') return;
    const message = JSON.parse(data) as unknown[];
    this.sent.push(message);
    const [type, a, b] = message;
    if (type === 'REQ') this.subs.set(a as string, (b as { '#d': string[] })['#d']);
    else if (type === 'CLOSE') this.subs.delete(a as string);
    else if (type === 'EVENT') this.relay.route(a as RelayEvent);
  }
  close(code = 1000) {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.relay.sockets.delete(this);
    queueMicrotask(() => this.onclose?.({ code } as CloseEvent));
  }
  deliver(text: string) {
    queueMicrotask(() => {
      if (this.readyState === 1) this.onmessage?.({ data: text } as MessageEvent);
    });
  }
}

/** Routes events to the subscriptions whose rooms name them, like the relay program; can deliver twice. */
class MemoryRelay {
  sockets = new Set<MemorySocket>();
  log: RelayEvent[] = [];
  duplicate = false;
  /** Events held back instead of routed, until the test routes them in an order of its own. */
  held: RelayEvent[] | undefined;
  refuseConnections = false;
  connect = (): MemorySocket => {
    const socket = new MemorySocket(this);
    if (this.refuseConnections) {
      queueMicrotask(() => socket.close(1006));
      return socket;
    }
    this.sockets.add(socket);
    queueMicrotask(() => {
      if (socket.readyState !== 0) return;
      socket.readyState = 1;
      socket.onopen?.({} as Event);
    });
    return socket;
  };
  route(event: RelayEvent) {
    if (this.held) return void this.held.push(event);
    this.log.push(event);
    const room = event.tags[0]![1]!;
    for (const s of this.sockets)
      for (const [subId, rooms] of s.subs)
        if (rooms.includes(room))
          for (let k = 0; k < (this.duplicate ? 2 : 1); k++) s.deliver(JSON.stringify(['EVENT', subId, event]));
  }
}

function meshOn(relay: MemoryRelay, key: string, extra: Partial<RelayMeshOptions> = {}) {
  const lines: string[] = [];
  const peers: PeerChannel[] = [];
  const mesh = new RelayMesh({
    relayUrl: 'wss://relay.test/socket',
    groupKeyB64: GROUP,
    roomLabel: SYNC_ROOM,
    signer: fakeSigner(key),
    iceServers: [],
    epochRooms: true,
    report: (l) => lines.push(l),
    onPeer: (p) => peers.push(p),
    openSocket: relay.connect,
    webrtc: null,
    ...extra,
  });
  return { mesh, lines, peers, key };
}

async function twoMeshes(relay = new MemoryRelay()) {
  const a = meshOn(relay, KEY_A);
  const b = meshOn(relay, KEY_B);
  await a.mesh.start();
  await b.mesh.start();
  await until('both meshes to find each other', () => a.peers.length === 1 && b.peers.length === 1);
  return { relay, a, b };
}

describe('relayed text framing', () => {
  it.each([
    { length: 0, total: 32 },
    { length: 24, total: 32 },
    { length: 25, total: 64 },
    { length: 100, total: 128 },
    { length: 1_000, total: 1_024 },
    { length: 70_000 - 8, total: 81_920 },
  ])('pads a $length-character text to $total characters and back', ({ length, total }) => {
    const text = 'é'.repeat(length);
    const padded = padText(text);
    expect(padded).toHaveLength(total);
    expect(padded.slice(0, 8)).toBe(length.toString(16).padStart(8, '0'));
    expect(unpadText(padded)).toBe(text);
  });

  it('pads the empty text to eight zero digits and 24 zeros', () => {
    expect(padText('')).toBe('0'.repeat(32));
  });

  it.each(['', '0000000', 'zzzzzzzz', '00000009abc'])('refuses %j as a padded text', (bad) => {
    expect(() => unpadText(bad)).toThrow();
  });

  it('cuts 70,000 characters into 3 chunks and anything into at least one', () => {
    const chunks = chunkText('x'.repeat(70_000));
    expect(chunks.map((c) => c.length)).toEqual([CHUNK_UNITS, CHUNK_UNITS, 70_000 - 2 * CHUNK_UNITS]);
    expect(chunkText('')).toEqual(['']);
  });
});

describe('reassembly', () => {
  it('joins chunks in any order and ignores a repeated chunk and a repeated message', () => {
    const r = new Reassembly();
    expect(r.take(0, 2, 3, 'c')).toBeUndefined();
    expect(r.take(0, 0, 3, 'a')).toBeUndefined();
    expect(r.take(0, 0, 3, 'X')).toBeUndefined();
    expect(r.take(0, 1, 3, 'b')).toBe('abc');
    expect(r.pending).toBe(0);
    // The whole message again (a relay repeating itself, or somebody re-publishing it) is not delivered again.
    for (const idx of [0, 1, 2]) expect(r.take(0, idx, 3, 'abc'[idx])).toBeUndefined();
    expect(r.take(1, 0, 1, 'next')).toBe('next');
  });

  it.each([
    { name: 'a fractional index', m: [0, 0.5, 2, 'x'] },
    { name: 'an index as text', m: [0, '0', 1, 'x'] },
    { name: 'an index beyond the total', m: [0, 2, 2, 'x'] },
    { name: 'a total of 0', m: [0, 0, 0, 'x'] },
    { name: 'a total above 2,048', m: [0, 0, 2_049, 'x'] },
    { name: 'a negative message number', m: [-1, 0, 1, 'x'] },
    { name: 'a chunk above 32,768 characters', m: [0, 0, 1, 'x'.repeat(CHUNK_UNITS + 1)] },
    { name: 'a chunk that is not text', m: [0, 0, 1, 5] },
  ])('drops a chunk with $name', ({ m }) => {
    const r = new Reassembly();
    expect(r.take(m[0], m[1], m[2], m[3])).toBeUndefined();
    expect(r.pending).toBe(0);
  });

  it('takes the largest allowed shapes', () => {
    const r = new Reassembly();
    expect(r.take(0, 0, 1, 'x'.repeat(CHUNK_UNITS))).toHaveLength(CHUNK_UNITS);
    for (let i = 0; i < 2_047; i++) expect(r.take(1, i, 2_048, 'y')).toBeUndefined();
    expect(r.take(1, 2_047, 2_048, 'y')).toHaveLength(2_048);
  });

  it('drops a chunk whose total disagrees with its message', () => {
    const r = new Reassembly();
    r.take(0, 0, 2, 'a');
    expect(r.take(0, 1, 3, 'b')).toBeUndefined();
    expect(r.take(0, 1, 2, 'b')).toBe('ab');
  });

  it('holds at most 16 half-messages per sender, giving up the oldest', () => {
    let now = 0;
    const r = new Reassembly(() => now);
    for (let id = 0; id < MAX_PARTIALS_PER_SENDER + 1; id++) {
      now += 10;
      r.take(id, 0, 2, 'a');
    }
    expect(r.pending).toBe(MAX_PARTIALS_PER_SENDER);
    // Message 0 was given up: its second chunk starts a new half-message instead of completing it.
    expect(r.take(0, 1, 2, 'b')).toBeUndefined();
    expect(r.take(16, 1, 2, 'b')).toBe('ab');
  });

  it('evicts a half-message idle for 60 s', () => {
    let now = 0;
    const r = new Reassembly(() => now);
    r.take(0, 0, 2, 'a');
    now += PARTIAL_IDLE_MS - 1;
    expect(r.take(0, 1, 2, 'b')).toBe('ab');
    r.take(1, 0, 2, 'a');
    now += PARTIAL_IDLE_MS;
    r.evictIdle();
    expect(r.pending).toBe(0);
    expect(r.take(1, 1, 2, 'b')).toBeUndefined();
  });

  it('keeps delivering after messages lost on the way, with a bounded memory', () => {
    const r = new Reassembly();
    // Message 0 never arrives; thousands after it still go through once each.
    for (let id = 1; id <= 3_000; id++) expect(r.take(id, 0, 1, `m${id}`)).toBe(`m${id}`);
    expect(r.take(2_999, 0, 1, 'again')).toBeUndefined();
    expect(r.take(3_000, 0, 1, 'again')).toBeUndefined();
  });
});

// Sealing as a Noise session grows a piece (its bytes and a 16-byte tag, in Base64), without the session.
const sizedSealing = {
  handshake_encrypt: async (_id: number, text: string) =>
    Buffer.concat([Buffer.from(text), Buffer.alloc(SEAL_TAG_BYTES)]).toString('base64'),
  handshake_decrypt: async (_id: number, sealed: string) => {
    const bytes = Buffer.from(sealed, 'base64');
    return bytes.subarray(0, bytes.length - SEAL_TAG_BYTES).toString();
  },
} as unknown as SyncWasm;

/** A message the size of a 10,000-entry vault's entries, each of 1 KiB sealed on its own. */
function vaultSizedMessage(count: number): string {
  const b64 = (n: number, seed: number) => Buffer.alloc(n, seed % 251).toString('base64');
  const entries = Array.from({ length: count }, (_, i) => ({
    id: `entry-${i}`,
    wrappedDek: b64(48, i),
    ciphertext: b64(1_040, i + 2),
    iv: b64(12, i + 3),
    hlc: { wall: 1_700_000_000_000 + i, counter: 0, node: 'device-a' },
  }));
  return JSON.stringify({ vek: b64(32, 1), entries: { entries, tombstones: [] } });
}

/** A sender of earlier versions: every piece the full 32,768 bytes, whatever the transport. */
const oldSender = (channel: TextChannel): TextChannel => ({ send: (t) => channel.send(t), recv: () => channel.recv() });

describe('sealed texts as relayed data, paced on a fake clock', () => {
  const mixed = Array.from({ length: 70_000 }, (_, i) => String.fromCharCode(0x20 + (i % 5000))).join('');
  const vaultSized = vaultSizedMessage(10_000);

  it.each([
    { text: 'a 70,000-character text', message: mixed, sender: 'today', fault: 'none' },
    { text: 'a 10,000-entry vault', message: vaultSized, sender: 'today', fault: 'none' },
    { text: 'a 10,000-entry vault', message: vaultSized, sender: 'today', fault: 'duplicate' },
    { text: 'a 70,000-character text', message: mixed, sender: 'old', fault: 'reorder' },
    { text: 'a 10,000-entry vault', message: vaultSized, sender: 'old', fault: 'none' },
    { text: 'a 10,000-entry vault', message: vaultSized, sender: 'old', fault: 'duplicate+reorder' },
  ] as const)(
    'carries $text whole from a $sender sender, relay faults: $fault',
    { timeout: 120_000 },
    async ({ message, sender, fault }) => {
      const relay = new MemoryRelay();
      const { a, b } = await twoMeshes(relay);
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
      relay.duplicate = fault.includes('duplicate');
      if (fault.includes('reorder')) relay.held = [];
      let received: string | undefined;
      let failed: unknown;
      void secureReceive(() => b.peers[0]!.channel.recv(), sizedSealing, 0).then(
        (t) => (received = t),
        (e: unknown) => (failed = e),
      );
      const channel = a.peers[0]!.channel;
      await secureSend(sender === 'old' ? oldSender(channel) : channel, sizedSealing, 0, message);
      const sentAll = () => a.peers[0]!.pending!() === 0 && a.mesh.publisherIdle;
      const end = performance.now() + 100_000;
      while (received === undefined && failed === undefined && performance.now() < end) {
        await vi.advanceTimersByTimeAsync(100);
        await realSleep(1);
        if (relay.held && sentAll()) {
          // Every message's chunks in reverse order, the messages themselves in the order sent.
          const held = relay.held;
          relay.held = undefined;
          const opened = await Promise.all(
            held.map(async (e) => JSON.parse(await openContent(GROUP, e.content)) as { msgId: number; idx: number }),
          );
          const order = held
            .map((_, k) => k)
            .sort((x, y) => opened[x]!.msgId - opened[y]!.msgId || opened[y]!.idx - opened[x]!.idx);
          expect(order).not.toEqual(held.map((_, k) => k));
          for (const k of order) relay.route(held[k]!);
        }
      }
      expect(failed).toBeUndefined();
      expect(received).toBe(message);

      const data = (
        await Promise.all(
          relay.log
            .filter((e) => e.pubkey === KEY_A)
            .map(async (e) => JSON.parse(await openContent(GROUP, e.content)) as { kind: string; total: number }),
        )
      ).filter((m) => m.kind === 'data');
      const limit = sender === 'old' ? PIECE_BYTES : RELAYED_PIECE_BYTES;
      const count = pieces(message, limit).length;
      if (sender === 'old') {
        // A full piece pads to a chunk and a half: two events each, the last piece perhaps one.
        expect(data.length).toBeGreaterThanOrEqual(2 * count - 1);
      } else {
        // One chunk a piece, and pieces as full as that allows.
        expect(data.map((m) => m.total)).toEqual(Array(count).fill(1));
        expect(count).toBe(Math.ceil(Buffer.byteLength(message) / RELAYED_PIECE_BYTES));
      }
      a.mesh.stop();
      b.mesh.stop();
    },
  );

  it('needs a third fewer events than the old sender for a 10,000-entry vault', async () => {
    const count = (limit: number) =>
      pieces(vaultSized, limit).reduce(
        (events, piece, _, all) =>
          events +
          Math.ceil(padText(JSON.stringify({ i: 0, n: all.length, c: sealedLength(piece) })).length / CHUNK_UNITS),
        0,
      );
    const [today, old] = [count(RELAYED_PIECE_BYTES), count(PIECE_BYTES)];
    expect(today).toBeLessThanOrEqual(Math.ceil((old * 2) / 3) + 1);
    // And within a few events of the fewest the chunk size allows for the sealed bytes.
    const least = Math.ceil((4 * Math.ceil((Buffer.byteLength(vaultSized) + SEAL_TAG_BYTES) / 3)) / CHUNK_UNITS);
    expect(today - least).toBeLessThanOrEqual(Math.ceil(least / 500));
  });
});

/** The sealed text of a piece, as the sized sealing makes it (only its length matters). */
function sealedLength(piece: string): string {
  return 'A'.repeat(4 * Math.ceil((Buffer.byteLength(piece) + SEAL_TAG_BYTES) / 3));
}

describe('relay mesh over a memory relay', () => {
  it('finds the other device, makes the lower key the initiator and carries a 70,000-character text', async () => {
    const { relay, a, b } = await twoMeshes();
    expect(a.peers[0]).toMatchObject({ remotePubkey: KEY_B, initiator: true });
    expect(b.peers[0]).toMatchObject({ remotePubkey: KEY_A, initiator: false });
    expect(a.lines).toContain(`peer ${KEY_B.slice(0, 8)} found — relay transport`);

    const big = Array.from({ length: 70_000 }, (_, i) => String.fromCharCode(0x20 + (i % 5000))).join('');
    a.peers[0]!.channel.send(big);
    a.peers[0]!.channel.send('second');
    expect(await b.peers[0]!.channel.recv()).toBe(big);
    expect(await b.peers[0]!.channel.recv()).toBe('second');
    // 70,000 + 8 padded to 81,920 characters: three chunks, then one for the short text.
    const sent = await Promise.all(relay.log.map(async (e) => JSON.parse(await openContent(GROUP, e.content))));
    expect(sent.filter((m) => m.kind === 'data').map((m) => [m.msgId, m.idx, m.total])).toEqual([
      [0, 0, 3],
      [0, 1, 3],
      [0, 2, 3],
      [1, 0, 1],
    ]);
    b.peers[0]!.channel.send('back');
    expect(await a.peers[0]!.channel.recv()).toBe('back');
    a.mesh.stop();
    b.mesh.stop();
  });

  it('delivers once when the relay delivers every event twice', async () => {
    const relay = new MemoryRelay();
    relay.duplicate = true;
    const { a, b } = await twoMeshes(relay);
    const got: string[] = [];
    const reading = (async () => {
      for (;;) got.push(await b.peers[0]!.channel.recv());
    })();
    a.peers[0]!.channel.send('one');
    a.peers[0]!.channel.send('x'.repeat(40_000));
    a.peers[0]!.channel.send('three');
    await until('three texts', () => got.length >= 3);
    await quiet();
    expect(got.map((t) => t.length)).toEqual([3, 40_000, 5]);
    // Re-published as they were: the same events, dropped by their ids.
    for (const e of relay.log.filter((e) => e.pubkey === KEY_A)) relay.route(e);
    await quiet();
    expect(got).toHaveLength(3);
    void reading;
    a.mesh.stop();
    b.mesh.stop();
  });

  it('does not deliver a message number twice, even in a new event', async () => {
    const { relay, a, b } = await twoMeshes();
    a.peers[0]!.channel.send('once');
    expect(await b.peers[0]!.channel.recv()).toBe('once');
    // The same data message, sealed and signed again by its sender: a new event id, an old message number.
    const room = await deriveRoomId(GROUP, SYNC_ROOM, Math.floor(Date.now() / HOUR_MS));
    const copy = { kind: 'data', to: KEY_B, msgId: 0, idx: 0, total: 1, chunk: padText('once') };
    relay.route(await buildEvent(fakeSigner(KEY_A), room, await sealContent(GROUP, JSON.stringify(copy)), 1));
    const fresh = { ...copy, msgId: 1, chunk: padText('fresh') };
    relay.route(await buildEvent(fakeSigner(KEY_A), room, await sealContent(GROUP, JSON.stringify(fresh)), 2));
    expect(await b.peers[0]!.channel.recv()).toBe('fresh');
    a.mesh.stop();
    b.mesh.stop();
  });

  it('never delivers a captured event again, even to a later channel with the same peer', async () => {
    let clockA = Date.now();
    const relay = new MemoryRelay();
    const a = meshOn(relay, KEY_A, { now: () => clockA });
    const b = meshOn(relay, KEY_B);
    await a.mesh.start();
    await b.mesh.start();
    await until('both meshes to find each other', () => a.peers.length === 1 && b.peers.length === 1);
    a.peers[0]!.channel.send('captured');
    expect(await b.peers[0]!.channel.recv()).toBe('captured');
    const captured = relay.log.filter((e) => e.pubkey === KEY_A).at(-1)!;
    clockA += 5_000;
    a.peers[0]!.channel.send('later');
    expect(await b.peers[0]!.channel.recv()).toBe('later');
    b.peers[0]!.close();

    // Enough newer events to push the captured one out of the recent ids.
    const room = await deriveRoomId(GROUP, SYNC_ROOM, Math.floor(Date.now() / HOUR_MS));
    const elsewhere = await sealContent(GROUP, JSON.stringify({ kind: 'data', to: KEY_C, msgId: 0, idx: 0, total: 1 }));
    const flood = await Promise.all(
      Array.from({ length: RECENT_EVENT_IDS }, (_, i) => buildEvent(fakeSigner(KEY_A), room, elsewhere, i)),
    );
    for (const e of flood) relay.route(e);
    relay.route(captured);
    await until('the replay to open a channel', () => b.peers.length === 2, 15_000);
    clockA += 1_000;
    a.peers[0]!.channel.send('fresh');
    expect(await b.peers[1]!.channel.recv()).toBe('fresh');
    a.mesh.stop();
    b.mesh.stop();
  });

  it('drops forged, foreign-room, other-group and misaddressed events, and its own', async () => {
    const { relay, a, b } = await twoMeshes();
    const got: string[] = [];
    void (async () => {
      for (;;) got.push(await b.peers[0]!.channel.recv());
    })();
    const room = await deriveRoomId(GROUP, SYNC_ROOM, Math.floor(Date.now() / HOUR_MS));
    const data = (to: string, text: string, msgId: number) =>
      JSON.stringify({ kind: 'data', to, msgId, idx: 0, total: 1, chunk: padText(text) });
    const forged = await buildEvent(fakeSigner(KEY_A), room, await sealContent(GROUP, data(KEY_B, 'forged', 5)), 3);
    relay.route({ ...forged, sig: 'f'.repeat(128) });
    const otherRoom = await deriveRoomId(GROUP, 'corvane/enroll');
    const foreign = await buildEvent(fakeSigner(KEY_A), otherRoom, await sealContent(GROUP, data(KEY_B, 'room', 6)), 3);
    relay.sockets.forEach((s) => s.subs.forEach((_, id) => s.deliver(JSON.stringify(['EVENT', id, foreign]))));
    const otherGroup = Buffer.alloc(32, 1).toString('base64');
    relay.route(await buildEvent(fakeSigner(KEY_A), room, await sealContent(otherGroup, data(KEY_B, 'group', 7)), 3));
    relay.route(await buildEvent(fakeSigner(KEY_A), room, await sealContent(GROUP, data(KEY_C, 'for c', 8)), 3));
    relay.route(await buildEvent(fakeSigner(KEY_B), room, await sealContent(GROUP, data(KEY_B, 'own', 9)), 3));
    relay.route(await buildEvent(fakeSigner(KEY_A), room, await sealContent(GROUP, data(KEY_B, 'real', 10)), 3));
    await until('the real one', () => got.length > 0);
    await quiet();
    expect(got).toEqual(['real']);
    expect(b.lines).toContain(`ignored bad-signature event from ${KEY_A.slice(0, 8)}`);
    a.mesh.stop();
    b.mesh.stop();
  });

  it('tells of a peer whose clock is behind by more than 5 minutes, once', async () => {
    const relay = new MemoryRelay();
    const b = meshOn(relay, KEY_B);
    await b.mesh.start();
    await until('connected', () => b.lines.some((l) => l.startsWith('relay connected')));
    const room = await deriveRoomId(GROUP, SYNC_ROOM, Math.floor(Date.now() / HOUR_MS));
    const late = Math.floor((Date.now() - 16 * 60_000) / 1000);
    for (const key of [KEY_A, KEY_C])
      relay.route(
        await buildEvent(fakeSigner(key), room, await sealContent(GROUP, '{"kind":"hello","rtc":false}'), late),
      );
    await until('both peers', () => b.peers.length === 2);
    expect(b.lines.filter((l) => l.includes('clock skew'))).toEqual([
      '⚠ clock skew: this device is ~16 min ahead of a peer — check its date & time, or your synced changes may be dropped',
    ]);
    b.mesh.stop();
  });

  it('finds a peer again after its channel was closed, at the next hello', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const { a, b } = await twoMeshes();
    b.peers[0]!.close();
    await vi.advanceTimersByTimeAsync(30_000);
    await until('a second channel', () => b.peers.length === 2);
    expect(b.peers[1]!.remotePubkey).toBe(KEY_A);
    a.peers[0]!.channel.send('after');
    expect(await b.peers[1]!.channel.recv()).toBe('after');
    a.mesh.stop();
    b.mesh.stop();
  });

  it('moves to the new hour room, listening to the previous one too', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(5 * HOUR_MS - 30_000);
    const relay = new MemoryRelay();
    const a = meshOn(relay, KEY_A);
    await a.mesh.start();
    await until('connected', () => a.lines.some((l) => l.startsWith('relay connected')));
    const socket = [...relay.sockets][0]!;
    const reqs = () =>
      socket.sent
        .filter((m) => (m as unknown[])[0] === 'REQ')
        .map((m) => (m as [string, string, { '#d': string[] }])[2]['#d']);
    const room = (h: number) => deriveRoomId(GROUP, SYNC_ROOM, h);
    expect(reqs()).toEqual([[await room(4), await room(3)]]);
    await vi.advanceTimersByTimeAsync(60_000);
    await until('the new rooms', () => reqs().length === 2);
    expect(reqs()[1]).toEqual([await room(5), await room(4)]);
    // The hello after the roll goes to the new hour's room.
    await until('a hello in the new room', () => relay.log.some((e) => e.tags[0]![1] === reqs()[1]![0]));

    // A device whose clock is a minute behind is still in the old hour: it is heard at once, and hears the mesh once
    // it rolls over too.
    const b = meshOn(relay, KEY_B, { now: () => Date.now() - 61_000 });
    await b.mesh.start();
    await vi.advanceTimersByTimeAsync(60_000);
    await until('both find each other', () => a.peers.length === 1 && b.peers.length === 1);
    a.mesh.stop();
    b.mesh.stop();
  });

  it('reconnects after 1, 2, 4, 8, 16, 30 and 30 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const relay = new MemoryRelay();
    relay.refuseConnections = true;
    const opened: number[] = [];
    let clock = 0;
    const a = meshOn(relay, KEY_A, {
      openSocket: () => {
        opened.push(clock);
        return relay.connect();
      },
    });
    await a.mesh.start();
    while (opened.length < 8) {
      clock += 1_000;
      await vi.advanceTimersByTimeAsync(1_000);
    }
    const gaps = opened.slice(1).map((t, i) => (t - opened[i]!) / 1000);
    expect(gaps).toEqual([1, 2, 4, 8, 16, 30, 30]);
    expect(a.lines.slice(0, 2)).toEqual([
      "relay unreachable (code 1006) — couldn't reach relay.test",
      'reconnecting to the relay…',
    ]);
    a.mesh.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(opened).toHaveLength(8);
  });

  it('opens no socket when stopped while starting', async () => {
    const relay = new MemoryRelay();
    const a = meshOn(relay, KEY_A);
    const starting = a.mesh.start();
    a.mesh.stop();
    await starting;
    await quiet();
    expect(relay.sockets.size).toBe(0);
  });

  it('fails the very first start when the relay URL is no URL at all', async () => {
    const a = meshOn(new MemoryRelay(), KEY_A, {
      openSocket: (url) => {
        throw new SyntaxError(`bad URL ${url}`);
      },
    });
    await expect(a.mesh.start()).rejects.toThrow('bad URL');
  });
});

// A peer connection that records what the mesh asks of it; the test plays the network and the other side.
class FakeChannel {
  readyState: RTCDataChannelState = 'connecting';
  sent: string[] = [];
  /** Grows with every send until drained, as a browser's send buffer does. */
  bufferedAmount = 0;
  mostBuffered = 0;
  bufferedAmountLowThreshold = 0;
  onbufferedamountlow: (() => void) | null = null;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  readonly label: string;
  constructor(label: string) {
    this.label = label;
  }
  send(text: string) {
    this.sent.push(text);
    this.bufferedAmount += text.length;
    this.mostBuffered = Math.max(this.mostBuffered, this.bufferedAmount);
  }
  /** The network takes what was buffered, down to `level`; crossing the threshold tells the page. */
  drain(level = 0) {
    const was = this.bufferedAmount;
    this.bufferedAmount = Math.min(was, level);
    if (was > this.bufferedAmountLowThreshold && this.bufferedAmount <= this.bufferedAmountLowThreshold)
      this.onbufferedamountlow?.();
  }
  close() {
    this.readyState = 'closed';
  }
  open() {
    this.readyState = 'open';
    this.onopen?.();
  }
}

class FakePc {
  static made: FakePc[] = [];
  calls: string[] = [];
  channels: FakeChannel[] = [];
  localDescription: { type: string; sdp: string } | null = null;
  connectionState = 'new';
  iceConnectionState = 'new';
  onicecandidate: ((e: { candidate: { toJSON(): unknown } | null }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  oniceconnectionstatechange: (() => void) | null = null;
  ondatachannel: ((e: { channel: FakeChannel }) => void) | null = null;
  readonly config: unknown;
  constructor(config?: unknown) {
    this.config = config;
    FakePc.made.push(this);
  }
  createDataChannel(label: string) {
    const c = new FakeChannel(label);
    this.channels.push(c);
    return c;
  }
  async createOffer() {
    return { type: 'offer', sdp: 'offer-sdp' };
  }
  async createAnswer() {
    return { type: 'answer', sdp: 'answer-sdp' };
  }
  async setLocalDescription(d: { type: string; sdp: string }) {
    this.localDescription = d;
  }
  async setRemoteDescription(d: { type: string; sdp: string }) {
    this.calls.push(`remote ${d.type} ${d.sdp}`);
  }
  async addIceCandidate(c: { candidate: string }) {
    this.calls.push(`candidate ${c.candidate}`);
  }
  close() {
    this.calls.push('close');
  }
}

describe('WebRTC signalling with a recorded peer connection', () => {
  beforeEach(() => (FakePc.made = []));

  async function withRtc(key: string) {
    const relay = new MemoryRelay();
    const m = meshOn(relay, key, {
      webrtc: FakePc as unknown as RtcConstructor,
      iceServers: [{ urls: 'stun:127.0.0.1:3478' }],
    });
    await m.mesh.start();
    await until('connected', () => m.lines.some((l) => l.startsWith('relay connected')));
    const room = await deriveRoomId(GROUP, SYNC_ROOM, Math.floor(Date.now() / HOUR_MS));
    const from = async (sender: string, message: object) =>
      relay.route(await buildEvent(fakeSigner(sender), room, await sealContent(GROUP, JSON.stringify(message)), 1));
    const published = async () =>
      Promise.all(
        relay.log.filter((e) => e.pubkey === key).map(async (e) => JSON.parse(await openContent(GROUP, e.content))),
      );
    // Publishing seals and signs first: wait for the message rather than for the line that follows its queueing.
    const sent = async (message: object) => {
      for (let k = 0; k < 200; k++) {
        if ((await published()).some((p) => JSON.stringify(p) === JSON.stringify(message))) return true;
        await realSleep(5);
      }
      return false;
    };
    return { ...m, relay, from, published, sent };
  }

  it('as the lower key: offers on "sync", queues early candidates, hands the channel once open', async () => {
    const b = await withRtc(KEY_B);
    const c8 = KEY_C.slice(0, 8);
    await b.from(KEY_C, { kind: 'hello', rtc: true });
    await until('the offer', () => b.lines.includes('offer sent'));
    expect(b.lines).toContain(`peer ${c8} found — initiating (webrtc)`);
    const pc = FakePc.made[0]!;
    expect(pc.config).toEqual({ iceServers: [{ urls: 'stun:127.0.0.1:3478' }] });
    expect(pc.channels.map((c) => c.label)).toEqual(['sync']);
    expect(await b.sent({ to: KEY_C, kind: 'offer', sdp: 'offer-sdp' })).toBe(true);

    pc.onicecandidate!({ candidate: { toJSON: () => ({ candidate: 'mine' }) } });
    pc.onicecandidate!({ candidate: null });
    expect(b.lines).toContain('gathered 1 candidate(s)');
    expect(await b.sent({ to: KEY_C, kind: 'candidate', candidate: { candidate: 'mine' } })).toBe(true);

    await b.from(KEY_C, { to: KEY_C, kind: 'candidate', candidate: { candidate: 'not for b' } });
    await b.from(KEY_C, { to: KEY_B, kind: 'candidate', candidate: { candidate: 'early' } });
    await quiet();
    expect(pc.calls).toEqual([]);
    await b.from(KEY_C, { to: KEY_B, kind: 'answer', sdp: 'answer-sdp' });
    await until('the answer', () => b.lines.includes('answer applied'));
    expect(pc.calls).toEqual(['remote answer answer-sdp', 'candidate early']);
    await b.from(KEY_C, { to: KEY_B, kind: 'candidate', candidate: { candidate: 'late' } });
    await until('the late candidate', () => pc.calls.length === 3);

    expect(b.peers).toHaveLength(0);
    const dc = pc.channels[0]!;
    dc.open();
    expect(b.peers.map((p) => [p.remotePubkey, p.initiator])).toEqual([[KEY_C, true]]);
    b.peers[0]!.channel.send('direct');
    dc.onmessage!({ data: 'in' });
    dc.onmessage!({ data: new ArrayBuffer(2) });
    expect(dc.sent).toEqual(['direct']);
    expect([await b.peers[0]!.channel.recv(), await b.peers[0]!.channel.recv()]).toEqual(['in', '']);

    // ICE failing ends the peer for the mesh (the key is forgotten, so a hello finds it again) but closes nothing.
    pc.iceConnectionState = 'failed';
    pc.oniceconnectionstatechange!();
    expect(b.lines.slice(-2)).toEqual([`${c8}: ice failed`, `channel closed with ${c8}`]);
    expect(pc.calls).not.toContain('close');
    await b.from(KEY_C, { kind: 'hello', rtc: true });
    await until('a second connection', () => FakePc.made.length === 2);
    b.peers[0]!.close();
    expect(pc.calls.at(-1)).toBe('close');
    b.mesh.stop();
    expect(FakePc.made[1]!.calls.at(-1)).toBe('close');
  });

  it('as the higher key: waits, answers the offer and takes the channel it brings', async () => {
    const b = await withRtc(KEY_B);
    await b.from(KEY_A, { kind: 'hello', rtc: true });
    await until('discovery', () => b.lines.some((l) => l.includes('awaiting offer (webrtc)')));
    expect(FakePc.made).toHaveLength(0);
    await b.from(KEY_A, { to: KEY_B, kind: 'offer', sdp: 'offer-sdp' });
    await until('the answer', () => b.lines.includes('answer sent'));
    expect(b.lines.slice(-2)).toEqual(['offer received', 'answer sent']);
    const pc = FakePc.made[0]!;
    expect(pc.calls).toEqual(['remote offer offer-sdp']);
    expect(await b.sent({ to: KEY_A, kind: 'answer', sdp: 'answer-sdp' })).toBe(true);
    const dc = new FakeChannel('sync');
    dc.readyState = 'open';
    pc.ondatachannel!({ channel: dc });
    expect(b.peers.map((p) => [p.remotePubkey, p.initiator])).toEqual([[KEY_A, false]]);
    pc.connectionState = 'failed';
    pc.onconnectionstatechange!();
    expect(b.lines.at(-1)).toBe(`channel closed with ${KEY_A.slice(0, 8)}`);
    b.mesh.stop();
  });

  it('holds texts in the page while the data channel holds more than its high-water mark, then sends them in order', async () => {
    const b = await withRtc(KEY_B);
    await b.from(KEY_C, { kind: 'hello', rtc: true });
    await until('the offer', () => b.lines.includes('offer sent'));
    const dc = FakePc.made[0]!.channels[0]!;
    dc.open();
    const peer = b.peers[0]!;
    const piece = 100_000;
    const texts = Array.from({ length: 40 }, (_, i) => String(i).padEnd(piece, '.'));
    for (const text of texts) peer.channel.send(text);
    expect(dc.sent.length).toBeLessThan(texts.length);
    expect(peer.pending!()).toBe(texts.length - dc.sent.length);
    // A drain to above the low-water mark sends nothing more; one below it sends until the mark is passed again.
    const before = dc.sent.length;
    dc.drain(DATA_CHANNEL_LOW_WATER + 1);
    expect(dc.sent).toHaveLength(before);
    for (let k = 0; k < 100 && dc.sent.length < texts.length; k++) dc.drain(k % 2 ? 0 : DATA_CHANNEL_LOW_WATER);
    expect(dc.sent).toEqual(texts);
    expect(peer.pending!()).toBe(0);
    expect(dc.mostBuffered).toBeLessThanOrEqual(DATA_CHANNEL_HIGH_WATER + piece);
    // Once the queue is empty, a text goes straight out again.
    dc.drain();
    peer.channel.send('direct');
    expect(dc.sent.at(-1)).toBe('direct');
    b.mesh.stop();
  });

  it('uses relayed data with a peer that has no WebRTC', async () => {
    const b = await withRtc(KEY_B);
    await b.from(KEY_C, { kind: 'hello', rtc: false });
    await until('the peer', () => b.peers.length === 1);
    expect(b.lines).toContain(`peer ${KEY_C.slice(0, 8)} found — relay transport`);
    expect(FakePc.made).toHaveLength(0);
    expect(await b.sent({ kind: 'hello', rtc: true })).toBe(true);
    b.mesh.stop();
  });
});

describe('ICE list', () => {
  it.each([
    ['wss://relay.example.org:8443/path/x?token=1#f', 'https://relay.example.org:8443/ice-servers'],
    ['ws://127.0.0.1:7447', 'http://127.0.0.1:7447/ice-servers'],
    ['wss://relay.example.org', 'https://relay.example.org/ice-servers'],
    ['not a url', ''],
  ])('derives the list URL of %s', (relay, want) => {
    expect(deriveIceUrl(relay)).toBe(want);
  });

  it.each([
    {
      name: 'an object keeps only servers with urls',
      answer: { iceServers: [{ urls: 'stun:a' }, { username: 'x' }] },
      want: [{ urls: 'stun:a' }],
    },
    {
      name: 'a bare list is taken as it is',
      answer: [{ urls: ['turn:b'], username: 'u', credential: 'c' }, { urls: 'stun:c' }],
      want: [{ urls: ['turn:b'], username: 'u', credential: 'c' }, { urls: 'stun:c' }],
    },
    { name: 'a single server is a list of one', answer: { urls: 'stun:d' }, want: [{ urls: 'stun:d' }] },
    { name: 'urls of another type are dropped', answer: [{ urls: 5 }, null, 'stun:e'], want: [] },
  ])('$name', ({ answer, want }) => {
    expect(parseIceServers(answer)).toEqual(want);
  });

  it.each([
    { name: 'a 500', fetcher: async () => new Response('[{"urls":"stun:a"}]', { status: 500 }) },
    { name: 'a body that is no JSON', fetcher: async () => new Response('<html>', { status: 200 }) },
    {
      name: 'a network failure',
      fetcher: async () => {
        throw new TypeError('fetch failed');
      },
    },
  ])('gives an empty list for $name', async ({ fetcher }) => {
    expect(await fetchIceServers('https://relay.test/ice-servers', fetcher as typeof fetch)).toEqual([]);
  });

  it('asks with one POST without body, and not at all for an empty URL', async () => {
    const calls: [string, RequestInit | undefined][] = [];
    const fetcher = (async (url: string, init?: RequestInit) => {
      calls.push([url, init]);
      return new Response('{"iceServers":[{"urls":"stun:a"}]}');
    }) as typeof fetch;
    expect(await fetchIceServers('https://relay.test/ice-servers', fetcher)).toEqual([{ urls: 'stun:a' }]);
    expect(await fetchIceServers('', fetcher)).toEqual([]);
    expect(calls).toHaveLength(1);
    expect(calls[0]![1]).toMatchObject({ method: 'POST' });
    expect(calls[0]![1]!.body).toBeUndefined();
  });
});

describe('joining', () => {
  const wasm = {
    nostr_generate_key: async () => ({ secretKey: 'c2Vj', publicKey: Buffer.alloc(32, 0xab).toString('base64') }),
  } as unknown as SyncWasm;
  const base = {
    relayUrl: 'wss://relay.test:9000/r?x=1',
    iceUrl: '',
    groupKeyB64: GROUP,
    roomLabel: SYNC_ROOM,
    wasm,
    epochRooms: true,
  };

  it('takes the ICE list from the derived URL, starts the relay mesh and stops it once', async () => {
    const lines: string[] = [];
    const asked: string[] = [];
    const stopped = vi.fn();
    const onStop = vi.fn();
    let given: RelayMeshOptions | undefined;
    const mesh = await joinMesh({
      ...base,
      report: (l) => lines.push(l),
      onPeer: async () => {},
      onStop,
      fetchIce: async (url) => (asked.push(url), [{ urls: 'stun:x' }]),
      join: async (o) => ((given = o), { stop: stopped }),
    });
    expect(asked).toEqual(['https://relay.test:9000/ice-servers']);
    expect(lines).toEqual(['ICE: relay servers ready']);
    expect(given).toMatchObject({ relayUrl: base.relayUrl, roomLabel: SYNC_ROOM, epochRooms: true });
    expect(given!.signer.pubkeyHex).toBe('ab'.repeat(32));
    mesh.stop();
    mesh.stop();
    expect([onStop.mock.calls.length, stopped.mock.calls.length]).toEqual([1, 1]);
  });

  it('uses the ICE URL it is given, reports a host-only list, and reports a failing peer', async () => {
    const lines: string[] = [];
    const asked: string[] = [];
    let given: RelayMeshOptions | undefined;
    await joinMesh({
      ...base,
      iceUrl: 'https://ice.test/list',
      report: (l) => lines.push(l),
      onPeer: async () => {
        throw new Error('no handshake');
      },
      onStop: () => {},
      fetchIce: async (url) => (asked.push(url), []),
      join: async (o) => ((given = o), { stop: () => {} }),
    });
    expect(asked).toEqual(['https://ice.test/list']);
    given!.onPeer({} as PeerChannel);
    await until('the peer error', () => lines.length === 2);
    expect(lines).toEqual(['ICE: direct (host) only', 'peer error: no handshake']);
  });

  it('takes peers from a peer source instead of the relay when given one', async () => {
    const onStop = vi.fn();
    const sourceStop = vi.fn();
    const join = vi.fn();
    const lines: string[] = [];
    const mesh = await joinMesh({
      ...base,
      report: (l) => lines.push(l),
      onPeer: () => Promise.reject('refused'),
      onStop,
      join,
      peerSource: ({ onPeer }) => {
        void onPeer({} as PeerChannel);
        return { stop: sourceStop };
      },
    });
    await until('the peer error', () => lines.length === 1);
    expect(lines).toEqual(['peer error: refused']);
    expect(join).not.toHaveBeenCalled();
    mesh.stop();
    mesh.stop();
    expect([onStop.mock.calls.length, sourceStop.mock.calls.length]).toEqual([1, 1]);
  });
});

describe('browser-link peer source', () => {
  beforeEach(() => vi.useFakeTimers());

  function link(listed: { peerId: string; link: number }[] = []) {
    const handlers = new Map<string, (p: unknown) => void>();
    const sent: [string, string][] = [];
    let failSend = false;
    const fake: BrowserLink = {
      send: async (peerId, frame) => {
        sent.push([peerId, frame]);
        if (failSend) throw new Error('no such browser');
      },
      peers: async () => listed,
      listen: (event, handler) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
    };
    const emit = (event: string, payload: unknown) => handlers.get(event)?.(payload);
    return { fake, emit, sent, handlers, failSending: () => (failSend = true) };
  }

  function start(l: ReturnType<typeof link>) {
    const peers: PeerChannel[] = [];
    const lines: string[] = [];
    const handle = createBrowserLinkPeerSource(l.fake)({
      onPeer: async (p) => void peers.push(p),
      report: (x) => lines.push(x),
    });
    return { peers, lines, handle };
  }

  it('opens a channel per listed browser and per new connection, and carries frames both ways', async () => {
    const l = link([{ peerId: 'browserA0000', link: 1 }]);
    const { peers, lines } = start(l);
    await vi.advanceTimersByTimeAsync(0);
    expect(peers.map((p) => [p.remotePubkey, p.initiator])).toEqual([['browserA0000', false]]);
    l.emit('link-peer-connected', { peerId: 'browserB0000', link: 2 });
    expect(lines).toEqual(['browser browserB connected']);
    expect(peers).toHaveLength(2);
    l.emit('link-sync-frame', { peerId: 'browserB0000', link: 2, frame: 'hi' });
    expect(await peers[1]!.channel.recv()).toBe('hi');
    peers[1]!.channel.send('back');
    expect(l.sent).toEqual([['browserB0000', 'back']]);
  });

  it('opens a newer browser session on its first frame and never hands it an older session frame', async () => {
    const l = link();
    const { peers } = start(l);
    l.emit('link-sync-frame', { peerId: 'p', link: 4, frame: 'new' });
    expect(peers).toHaveLength(1);
    expect(await peers[0]!.channel.recv()).toBe('new');
    l.emit('link-sync-frame', { peerId: 'p', link: 3, frame: 'stale' });
    l.emit('link-peer-connected', { peerId: 'p', link: 3 });
    l.emit('link-sync-frame', { peerId: 'p', link: 4, frame: 'current' });
    expect(peers).toHaveLength(1);
    expect(await peers[0]!.channel.recv()).toBe('current');
  });

  it('keeps a browser closed by the page shut to its frames for 30 s unless it connects again', async () => {
    const l = link();
    const { peers } = start(l);
    l.emit('link-peer-connected', { peerId: 'p', link: 1 });
    peers[0]!.close();
    l.emit('link-sync-frame', { peerId: 'p', link: 1, frame: 'ignored' });
    vi.advanceTimersByTime(BROWSER_IGNORE_MS - 1);
    l.emit('link-sync-frame', { peerId: 'p', link: 1, frame: 'ignored' });
    expect(peers).toHaveLength(1);
    vi.advanceTimersByTime(1);
    l.emit('link-sync-frame', { peerId: 'p', link: 1, frame: 'reopened' });
    expect(peers).toHaveLength(2);
    expect(await peers[1]!.channel.recv()).toBe('reopened');

    peers[1]!.close();
    l.emit('link-peer-connected', { peerId: 'p', link: 2 });
    expect(peers).toHaveLength(3);
  });

  it('forgets a channel whose send fails, or whose session ends, and everything at stop', async () => {
    const l = link();
    const { peers, handle } = start(l);
    l.emit('link-peer-connected', { peerId: 'p', link: 1 });
    l.failSending();
    peers[0]!.channel.send('lost');
    await vi.advanceTimersByTimeAsync(0);
    // Forgotten without being ignored: the next frame opens a channel again.
    l.emit('link-sync-frame', { peerId: 'p', link: 1, frame: 'x' });
    expect(peers).toHaveLength(2);
    l.emit('link-peer-disconnected', { peerId: 'p', link: 1 });
    l.emit('link-sync-frame', { peerId: 'p', link: 1, frame: 'y' });
    expect(peers).toHaveLength(3);
    handle.stop();
    expect(l.handlers.size).toBe(0);
  });
});
