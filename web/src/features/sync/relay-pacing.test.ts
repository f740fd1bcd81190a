// @vitest-environment node
// A 10,000-entry vault's sync message carried as relayed data through the project's relay, which refuses more than
// its limit of events a second from one connection. The relay runs in this process on the same fake clock as the
// meshes: time moves only once the relay has answered every event sent, so its count of each second is exact.
import WebSocket from 'ws';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startRelay, type Relay } from '../../../../tools/relay/relay.mjs';
import { loadCatalog } from '../../i18n/catalogs';
import type { SyncWasm } from './bridge';
import { SYNC_ROOM } from './constants';
import { RelayMesh, type RelayMeshOptions } from './mesh';
import { TokenBucket } from './pacing';
import type { PeerChannel } from './peer-channel';
import type { RelaySocket } from './relay';
import { secureReceive, secureSend } from './secure-channel';

const GROUP = Buffer.alloc(32, 3).toString('base64');
const KEY_A = 'a'.repeat(64);
const KEY_B = 'b'.repeat(64);
const RELAY_LIMIT = 50;

// The relay checks an event's id and the form of its signature; a signature here is the id twice.
const signer = (pubkeyHex: string) => ({
  pubkeyHex,
  sign: async (id: string) => id + id,
  verify: async (_pk: string, id: string, sig: string) => sig === id + id,
});

// Sealing as the Noise session grows a piece (Base64 of the bytes), without the session.
const sealing = {
  handshake_encrypt: async (_id: number, text: string) => Buffer.from(text).toString('base64'),
  handshake_decrypt: async (_id: number, sealed: string) => Buffer.from(sealed, 'base64').toString(),
} as unknown as SyncWasm;

/** The sync message of a vault of `count` entries of 1 KiB, each sealed on its own, as its bytes would stand. */
function syncMessageOf(count: number): string {
  const b64 = (n: number, seed: number) => Buffer.alloc(n, seed % 251).toString('base64');
  const entries = Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    wrappedDek: b64(48, i),
    dekIv: b64(12, i + 1),
    ciphertext: b64(1_040, i + 2),
    iv: b64(12, i + 3),
    hlc: { wall: 1_700_000_000_000 + i, counter: 0, node: 'device-a' },
  }));
  return JSON.stringify({ entries: JSON.stringify({ entries, tombstones: [] }), roster: '', seen: '' });
}

let relay: Relay | undefined;
const meshes: RelayMesh[] = [];

beforeAll(async () => {
  await loadCatalog('en');
});
afterEach(async () => {
  for (const m of meshes.splice(0)) m.stop();
  await relay?.close();
  relay = undefined;
  vi.useRealTimers();
});

describe('a token bucket', () => {
  it.each([
    { limit: 50, steady: 39 },
    { limit: 10, steady: 7.5 },
    { limit: 1, steady: 0.45 },
  ])(
    'never lets more than $limit go in any one second of a long run, and $steady a second at least',
    async ({ limit, steady }) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
      const bucket = new TokenBucket(limit);
      const times: number[] = [];
      const run = (async () => {
        for (let i = 0; i < limit * 10; i++) {
          await bucket.take();
          times.push(Date.now());
        }
      })();
      await vi.advanceTimersByTimeAsync(30_000);
      await run;
      let most = 0;
      for (let i = 0; i < times.length; i++) {
        let j = i;
        while (j < times.length && times[j]! < times[i]! + 1_000) j++;
        most = Math.max(most, j - i);
      }
      expect(most).toBeLessThanOrEqual(limit);
      // And not far below it: a long message leaves at the steady rate.
      expect(((times.length - 1) * 1_000) / (times.at(-1)! - times[0]!)).toBeGreaterThanOrEqual(steady);
    },
  );
});

describe('relayed data through a relay limited to 50 events a second', () => {
  it.each([
    ['paced under the relay’s limit', RELAY_LIMIT, true],
    ['paced for a relay ten times as generous (chunks refused)', RELAY_LIMIT * 10, false],
  ])(
    'a 10,000-entry payload %s, at %i events a second: arrives whole %s',
    { timeout: 240_000 },
    async (_, pacedAt, arrives) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
      relay = await startRelay({ limits: { eventsPerSecond: RELAY_LIMIT }, now: () => Date.now() });
      let sent = 0;
      const openSocket = (url: string) => {
        const ws = new WebSocket(url);
        const send = ws.send.bind(ws);
        ws.send = ((data: string) => {
          if (data.startsWith('["EVENT"')) sent++;
          send(data);
        }) as typeof ws.send;
        return ws as unknown as RelaySocket;
      };
      /**
       * Real turns of the event loop until both meshes wait for the clock and the relay has answered every event sent
       * (or `done` holds).
       */
      const settled = async (done = () => false) => {
        const until = performance.now() + 30_000;
        while (performance.now() < until) {
          const quiet = meshes.every((m) => m.publisherIdle);
          if (done() || (quiet && relay!.stats.accepted + relay!.stats.refused >= sent)) return;
          await new Promise((resolve) => setImmediate(resolve));
        }
      };
      const join = (key: string) => {
        const peers: PeerChannel[] = [];
        const options: RelayMeshOptions = {
          relayUrl: relay!.url,
          groupKeyB64: GROUP,
          roomLabel: SYNC_ROOM,
          signer: signer(key),
          iceServers: [],
          epochRooms: true,
          report: () => {},
          onPeer: (p) => peers.push(p),
          openSocket,
          webrtc: null,
          eventsPerSecond: pacedAt,
        };
        const mesh = new RelayMesh(options);
        meshes.push(mesh);
        return { mesh, peers };
      };
      const a = join(KEY_A);
      const b = join(KEY_B);
      await a.mesh.start();
      await b.mesh.start();
      // Discovery is hellos answering hellos: no time needs to pass, only the sockets' turns.
      const found = () => a.peers.length > 0 && b.peers.length > 0;
      for (const until = performance.now() + 30_000; !found() && performance.now() < until;) {
        await new Promise((resolve) => setImmediate(resolve));
      }
      expect([a.peers.length, b.peers.length]).toEqual([1, 1]);

      const message = syncMessageOf(10_000);
      let received: string | undefined;
      // A refused chunk leaves a gap the receiver fails on; that is the outcome the second case shows.
      const receiving = secureReceive(() => b.peers[0]!.channel.recv(), sealing, 0).then(
        (t) => (received = t),
        () => undefined,
      );
      await secureSend(a.peers[0]!.channel, sealing, 0, message);
      const before = relay.stats.accepted;
      const sendingFrom = Date.now();
      // Time moves in small steps, each after the relay has answered what was sent.
      for (let step = 0; step < 4_000 && received === undefined; step++) {
        await settled(() => received !== undefined);
        if (a.peers[0]!.pending!() === 0 && relay.stats.accepted + relay.stats.refused >= sent) {
          await settled(() => received !== undefined);
          if (received === undefined && !arrives) break;
        }
        await vi.advanceTimersByTimeAsync(25);
      }
      const events = relay.stats.accepted - before;
      const seconds = (Date.now() - sendingFrom) / 1_000;
      if (arrives) {
        expect(received).toBe(message);
        await receiving;
        expect(relay.stats.refused).toBe(0);
        // Hundreds of events, none refused: the relay's own count never passed its limit.
        expect(events).toBeGreaterThan(500);
        expect(events / seconds).toBeLessThanOrEqual(RELAY_LIMIT);
      } else {
        expect(received).toBeUndefined();
        expect(relay.stats.refused).toBeGreaterThan(0);
      }
    },
  );
});
