// The signalling relay devices of a sync group meet on. It speaks the relay messages the pages use (REQ, EVENT,
// CLOSE), carries only kind-20000 events, routes each to the subscriptions whose "#d" filter names its room, and
// stores nothing. It does not check event signatures the standard way: this program's devices sign SHA-256 of the
// event id, which stock relays refuse. Every refusal is answered with a NOTICE (and OK false or CLOSED).
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';

// The relay ships with the pages' toolchain; its WebSocket library is theirs.
const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { WebSocketServer } = require('ws');

export const EVENT_KIND = 20000;

export const DEFAULT_LIMITS = Object.freeze({
  // A relayed chunk of 32,768 characters, sealed and wrapped in an event, stays well below this.
  maxMessageBytes: 256 * 1024,
  maxSubscriptions: 8,
  maxRoomsPerFilter: 16,
  maxConnectionsPerAddress: 32,
  eventsPerSecond: 50,
  // What may wait for a client that does not read before its events are dropped, and the point where it is cut off.
  maxBufferedBytes: 1024 * 1024,
  cutOffBufferedBytes: 4 * 1024 * 1024,
});

const HEX64 = /^[0-9a-f]{64}$/;
const HEX128 = /^[0-9a-f]{128}$/;

function eventId(e) {
  const serial = JSON.stringify([0, e.pubkey, e.created_at, e.kind, e.tags, e.content]);
  return createHash('sha256').update(serial, 'utf8').digest('hex');
}

/** The reason an event is refused, or null when it is one this relay carries. */
function eventFault(e) {
  if (typeof e !== 'object' || e === null || Array.isArray(e)) return 'invalid: not an event';
  if (e.kind !== EVENT_KIND) return `blocked: only kind ${EVENT_KIND} is carried`;
  if (typeof e.pubkey !== 'string' || !HEX64.test(e.pubkey)) return 'invalid: pubkey';
  if (typeof e.id !== 'string' || !HEX64.test(e.id)) return 'invalid: id';
  if (typeof e.sig !== 'string' || !HEX128.test(e.sig)) return 'invalid: sig';
  if (!Number.isSafeInteger(e.created_at) || e.created_at < 0) return 'invalid: created_at';
  if (typeof e.content !== 'string') return 'invalid: content';
  if (!Array.isArray(e.tags) || !e.tags.every((t) => Array.isArray(t) && t.every((v) => typeof v === 'string')))
    return 'invalid: tags';
  if (!e.tags.some((t) => t[0] === 'd' && typeof t[1] === 'string')) return 'invalid: no room tag';
  if (eventId(e) !== e.id) return 'invalid: id does not match the event';
  return null;
}

/** The room ids of a REQ's filters, or the reason they are refused. */
function roomsOf(filters, limits) {
  if (filters.length === 0) return { fault: 'invalid: no filter' };
  const rooms = new Set();
  for (const f of filters) {
    if (typeof f !== 'object' || f === null || Array.isArray(f)) return { fault: 'invalid: filter' };
    if (f.kinds !== undefined && !(Array.isArray(f.kinds) && f.kinds.includes(EVENT_KIND)))
      return { fault: `blocked: only kind ${EVENT_KIND} is carried` };
    const d = f['#d'];
    if (!Array.isArray(d) || d.length === 0 || !d.every((r) => typeof r === 'string' && r.length <= 128))
      return { fault: 'invalid: a filter must name its rooms ("#d")' };
    if (d.length > limits.maxRoomsPerFilter) return { fault: `blocked: more than ${limits.maxRoomsPerFilter} rooms` };
    for (const r of d) rooms.add(r);
  }
  return { rooms };
}

/**
 * Starts a relay. Options: port (0 picks one), host, limits (partial), iceServers (the list /ice-servers answers),
 * faults { drop: every n-th event is lost, duplicate: each delivery goes twice, delayMs, refuse: every event is
 * refused }, record(event) (called with every event routed; the relay itself keeps none), log(line), now().
 */
export async function startRelay(options = {}) {
  const limits = { ...DEFAULT_LIMITS, ...(options.limits ?? {}) };
  const faults = { drop: 0, duplicate: false, delayMs: 0, refuse: false, ...(options.faults ?? {}) };
  const iceServers = options.iceServers ?? [];
  const log = options.log ?? (() => {});
  const now = options.now ?? Date.now;
  const rooms = new Map(); // room id -> Set of { client, subId }
  const perAddress = new Map();
  const stats = { accepted: 0, delivered: 0, refused: 0, dropped: 0, peakBuffered: 0 };
  let routed = 0;

  const http = createServer((req, res) => {
    const path = (req.url ?? '').split('?')[0];
    if (path === '/ice-servers' && (req.method === 'POST' || req.method === 'GET')) {
      req.resume();
      res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      res.end(JSON.stringify({ iceServers }));
      return;
    }
    res.writeHead(path === '/' ? 426 : 404, { 'content-type': 'text/plain' });
    res.end(path === '/' ? 'this is a WebSocket relay\n' : 'not found\n');
  });
  // Messages above the cap get a NOTICE; far above it the socket library cuts the connection itself.
  const wss = new WebSocketServer({ server: http, maxPayload: limits.maxMessageBytes * 4 });

  function sendTo(client, text) {
    const ws = client.ws;
    if (ws.readyState !== ws.OPEN) return;
    if (ws.bufferedAmount > stats.peakBuffered) stats.peakBuffered = ws.bufferedAmount;
    if (ws.bufferedAmount > limits.cutOffBufferedBytes) {
      log(`cutting off ${client.address}: it stopped reading`);
      ws.terminate();
      return;
    }
    if (ws.bufferedAmount > limits.maxBufferedBytes) {
      stats.dropped++;
      return;
    }
    ws.send(text);
  }

  function refuse(client, reason, reply) {
    stats.refused++;
    if (reply) sendTo(client, JSON.stringify(reply));
    sendTo(client, JSON.stringify(['NOTICE', reason]));
  }

  function unsubscribe(client, subId) {
    const held = client.subs.get(subId);
    if (!held) return;
    for (const room of held.rooms) {
      const set = rooms.get(room);
      set?.delete(held);
      if (set && set.size === 0) rooms.delete(room);
    }
    client.subs.delete(subId);
  }

  function route(event) {
    const room = event.tags.find((t) => t[0] === 'd')[1];
    const targets = rooms.get(room);
    if (!targets) return;
    const text = (subId) => JSON.stringify(['EVENT', subId, event]);
    for (const sub of targets) {
      const deliver = () => {
        sendTo(sub.client, text(sub.subId));
        stats.delivered++;
      };
      const times = faults.duplicate ? 2 : 1;
      for (let k = 0; k < times; k++) {
        if (faults.delayMs > 0) setTimeout(deliver, faults.delayMs);
        else deliver();
      }
    }
  }

  function onEvent(client, event) {
    const id = typeof event?.id === 'string' ? event.id : '';
    const t = now();
    if (t - client.windowStart >= 1000) {
      client.windowStart = t;
      client.windowCount = 0;
    }
    if (++client.windowCount > limits.eventsPerSecond) {
      refuse(client, `rate-limited: more than ${limits.eventsPerSecond} events a second`, [
        'OK',
        id,
        false,
        'rate-limited: slow down',
      ]);
      return;
    }
    const fault = faults.refuse ? 'blocked: this relay refuses events (fault switch)' : eventFault(event);
    if (fault) {
      refuse(client, fault, ['OK', id, false, fault]);
      return;
    }
    stats.accepted++;
    sendTo(client, JSON.stringify(['OK', id, true, '']));
    routed++;
    if (faults.drop > 0 && routed % faults.drop === 0) return;
    options.record?.(event);
    route(event);
  }

  function onReq(client, subId, filters) {
    if (typeof subId !== 'string' || subId.length === 0 || subId.length > 64) {
      refuse(client, 'invalid: subscription id', null);
      return;
    }
    const { rooms: wanted, fault } = roomsOf(filters, limits);
    if (fault) {
      refuse(client, fault, ['CLOSED', subId, fault]);
      return;
    }
    if (!client.subs.has(subId) && client.subs.size >= limits.maxSubscriptions) {
      const why = `blocked: more than ${limits.maxSubscriptions} subscriptions`;
      refuse(client, why, ['CLOSED', subId, why]);
      return;
    }
    unsubscribe(client, subId);
    const held = { client, subId, rooms: wanted };
    client.subs.set(subId, held);
    for (const room of wanted) {
      if (!rooms.has(room)) rooms.set(room, new Set());
      rooms.get(room).add(held);
    }
    // Nothing is stored, so the stored events end at once.
    sendTo(client, JSON.stringify(['EOSE', subId]));
  }

  wss.on('connection', (ws, req) => {
    const address = req.socket.remoteAddress ?? '?';
    const client = { ws, address, subs: new Map(), windowStart: now(), windowCount: 0 };
    const count = (perAddress.get(address) ?? 0) + 1;
    perAddress.set(address, count);
    ws.on('close', () => {
      for (const subId of [...client.subs.keys()]) unsubscribe(client, subId);
      const left = (perAddress.get(address) ?? 1) - 1;
      if (left > 0) perAddress.set(address, left);
      else perAddress.delete(address);
    });
    ws.on('error', () => {});
    if (count > limits.maxConnectionsPerAddress) {
      refuse(client, `blocked: more than ${limits.maxConnectionsPerAddress} connections from one address`, null);
      ws.close(1008, 'too many connections');
      return;
    }
    ws.on('message', (data, isBinary) => {
      const size = Array.isArray(data) ? data.reduce((n, b) => n + b.length, 0) : data.byteLength;
      if (size > limits.maxMessageBytes) {
        refuse(client, `blocked: message larger than ${limits.maxMessageBytes} bytes`, null);
        return;
      }
      if (isBinary) {
        refuse(client, 'invalid: binary message', null);
        return;
      }
      const text = data.toString('utf8');
      if (text === 'ping') {
        sendTo(client, 'pong');
        return;
      }
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        refuse(client, 'invalid: not JSON', null);
        return;
      }
      if (!Array.isArray(msg)) return refuse(client, 'invalid: not a relay message', null);
      if (msg[0] === 'EVENT') onEvent(client, msg[1]);
      else if (msg[0] === 'REQ') onReq(client, msg[1], msg.slice(2));
      else if (msg[0] === 'CLOSE' && typeof msg[1] === 'string') unsubscribe(client, msg[1]);
      else refuse(client, 'invalid: unknown message', null);
    });
  });

  await new Promise((resolve, reject) => {
    http.once('error', reject);
    http.listen(options.port ?? 0, options.host ?? '127.0.0.1', resolve);
  });
  const { port } = http.address();
  return {
    port,
    url: `ws://${options.host && options.host.includes(':') ? `[${options.host}]` : (options.host ?? '127.0.0.1')}:${port}`,
    stats,
    faults,
    /** Subscriptions currently held, over all rooms (one per room a subscription names). */
    heldRooms: () => [...rooms.values()].reduce((n, s) => n + s.size, 0),
    close: () =>
      new Promise((resolve) => {
        for (const ws of wss.clients) ws.terminate();
        wss.close();
        http.close(() => resolve());
      }),
  };
}
