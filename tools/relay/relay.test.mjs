// The relay against real WebSocket clients on 127.0.0.1: routing by room, nothing stored, each cap with its NOTICE,
// a client that stops reading, the fault switches and the command line.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { after, describe, it } from 'node:test';
import { createRequire } from 'node:module';
import { startRelay } from './relay.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const WebSocket = require('ws');

const room = (name) => createHash('sha256').update(name).digest('hex');

function event(roomId, content = 'sealed', overrides = {}) {
  const e = { pubkey: 'ab'.repeat(32), created_at: 1_700_000_000, kind: 20000, tags: [['d', roomId]], content };
  Object.assign(e, overrides);
  const id = createHash('sha256')
    .update(JSON.stringify([0, e.pubkey, e.created_at, e.kind, e.tags, e.content]))
    .digest('hex');
  return { ...e, id, sig: 'cd'.repeat(64), ...('id' in overrides ? { id: overrides.id } : {}) };
}

/** A client that keeps every message it receives and waits for the ones it needs. */
async function client(url) {
  const ws = new WebSocket(url);
  const got = [];
  const waiters = [];
  ws.on('message', (data) => {
    const text = data.toString();
    got.push(text === 'pong' ? text : JSON.parse(text));
    for (const w of [...waiters]) if (w.test()) w.done();
  });
  const closed = once(ws, 'close');
  await once(ws, 'open');
  const c = {
    ws,
    got,
    closed,
    send: (msg) => ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)),
    /** Waits until `pred` holds over what arrived (5 s at most). */
    until(pred, what = 'a message') {
      if (pred(got)) return Promise.resolve();
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${what}; got ${JSON.stringify(got).slice(0, 400)}`)), 5000);
        const w = {
          test: () => pred(got),
          done: () => (clearTimeout(timer), waiters.splice(waiters.indexOf(w), 1), resolve()),
        };
        waiters.push(w);
      });
    },
    of: (type) => got.filter((m) => Array.isArray(m) && m[0] === type),
    close: () => ws.terminate(),
  };
  return c;
}

const relays = [];
async function relay(options = {}) {
  const r = await startRelay({ port: 0, ...options });
  relays.push(r);
  return r;
}
after(async () => {
  for (const r of relays) await r.close();
});

// The relay answers every message in order, so a ping's pong marks that all before it was handled.
async function settle(c) {
  const pongs = c.got.filter((m) => m === 'pong').length;
  c.send('ping');
  await c.until((g) => g.filter((m) => m === 'pong').length > pongs, 'pong');
}

describe('routing', { timeout: 20_000 }, () => {
  it('routes events to the subscriptions naming their room, once each, and stores nothing', async () => {
    const r = await relay();
    const [a, b, sender] = await Promise.all([client(r.url), client(r.url), client(r.url)]);
    a.send(['REQ', 'a', { kinds: [20000], '#d': [room('one'), room('two')] }]);
    b.send(['REQ', 'b', { kinds: [20000], '#d': [room('two')] }]);
    await a.until((g) => g.some((m) => m[0] === 'EOSE'), 'EOSE');
    await b.until((g) => g.some((m) => m[0] === 'EOSE'), 'EOSE');

    const first = event(room('one'), 'first');
    sender.send(['EVENT', first]);
    await sender.until((g) => g.some((m) => m[0] === 'OK'), 'OK');
    assert.deepEqual(sender.of('OK')[0], ['OK', first.id, true, '']);
    await a.until((g) => g.some((m) => m[0] === 'EVENT'), 'event');
    assert.deepEqual(a.of('EVENT'), [['EVENT', 'a', first]]);

    const second = event(room('two'), 'second');
    sender.send(['EVENT', second]);
    await b.until((g) => g.some((m) => m[0] === 'EVENT'), 'event');
    await a.until((g) => g.filter((m) => m[0] === 'EVENT').length === 2, 'second event');
    await settle(b);
    assert.deepEqual(b.of('EVENT'), [['EVENT', 'b', second]]);

    // A late subscriber to room one sees nothing of what went before.
    const late = await client(r.url);
    late.send(['REQ', 'late', { kinds: [20000], '#d': [room('one')] }]);
    await settle(late);
    assert.deepEqual(late.of('EVENT'), []);
    assert.deepEqual(late.of('EOSE'), [['EOSE', 'late']]);

    // After CLOSE, and after a client leaves, nothing is held for it.
    a.send(['CLOSE', 'a']);
    await settle(a);
    b.close();
    await b.closed;
    await settle(late);
    assert.equal(r.heldRooms(), 1);
    for (const c of [a, sender, late]) c.close();
  });

  it('answers ping with pong and serves the ICE-server list', async () => {
    const list = [{ urls: 'stun:127.0.0.1:3478' }];
    const r = await relay({ iceServers: list });
    const c = await client(r.url);
    await settle(c);
    c.close();
    const res = await fetch(`http://127.0.0.1:${r.port}/ice-servers`, { method: 'POST' });
    assert.equal(res.status, 200);
    assert.deepEqual(await res.json(), { iceServers: list });
    assert.equal((await fetch(`http://127.0.0.1:${r.port}/other`)).status, 404);
  });
});

describe('refusals', { timeout: 20_000 }, () => {
  const notices = (c) => c.of('NOTICE').map((m) => m[1]);

  const cases = [
    {
      name: 'a message above the size cap',
      limits: { maxMessageBytes: 1000 },
      act: (c) => c.send(['EVENT', event(room('r'), 'x'.repeat(2000))]),
      notice: /larger than 1000 bytes/,
    },
    {
      name: 'a filter naming too many rooms',
      limits: { maxRoomsPerFilter: 2 },
      act: (c) => c.send(['REQ', 's', { kinds: [20000], '#d': [room('1'), room('2'), room('3')] }]),
      notice: /more than 2 rooms/,
      reply: ['CLOSED', 's'],
    },
    {
      name: 'one subscription too many',
      limits: { maxSubscriptions: 2 },
      act: (c) => {
        for (const s of ['s0', 's1', 's2']) c.send(['REQ', s, { kinds: [20000], '#d': [room(s)] }]);
      },
      notice: /more than 2 subscriptions/,
      reply: ['CLOSED', 's2'],
    },
    {
      name: 'events above the rate',
      limits: { eventsPerSecond: 3 },
      // The clock stands still, so the fourth event falls in the same second whatever the machine's load.
      now: () => 1_000,
      act: (c) => {
        for (let i = 0; i < 4; i++) c.send(['EVENT', event(room('r'), `e${i}`)]);
      },
      notice: /more than 3 events a second/,
      reply: ['OK'],
    },
    {
      name: 'another event kind',
      act: (c) => c.send(['EVENT', event(room('r'), 'x', { kind: 1 })]),
      notice: /only kind 20000/,
      reply: ['OK'],
    },
    {
      name: 'an id that does not match the event',
      act: (c) => c.send(['EVENT', event(room('r'), 'x', { id: 'ef'.repeat(32) })]),
      notice: /id does not match/,
      reply: ['OK'],
    },
    { name: 'text that is not JSON', act: (c) => c.send('hello'), notice: /not JSON/ },
  ];
  for (const k of cases) {
    it(`refuses ${k.name} with a NOTICE`, async () => {
      const r = await relay({ limits: k.limits ?? {}, now: k.now });
      const c = await client(r.url);
      k.act(c);
      await c.until((g) => g.some((m) => m[0] === 'NOTICE'), 'NOTICE');
      assert.match(notices(c).join('\n'), k.notice);
      if (k.reply) {
        const reply = c.got.find(
          (m) => Array.isArray(m) && m[0] === k.reply[0] && (k.reply[0] !== 'OK' || m[2] === false),
        );
        assert.ok(reply, `a ${k.reply[0]} reply`);
        if (k.reply[1]) assert.equal(reply[1], k.reply[1]);
      }
      // The connection stays usable after a refusal.
      await settle(c);
      c.close();
    });
  }

  it('refuses connections above the cap for one address with a NOTICE and a close', async () => {
    const r = await relay({ limits: { maxConnectionsPerAddress: 2 } });
    const held = [await client(r.url), await client(r.url)];
    const extra = await client(r.url);
    const [code] = await extra.closed;
    assert.equal(code, 1008);
    assert.match(notices(extra).join('\n'), /more than 2 connections/);
    // A place frees up when a client leaves.
    held[0].close();
    await held[0].closed;
    await new Promise((resolve) => setTimeout(resolve, 50));
    const again = await client(r.url);
    await settle(again);
    for (const c of [held[1], again]) c.close();
  });
});

describe('a client that stops reading', { timeout: 30_000 }, () => {
  it('costs the relay bounded memory, and the other readers still get every event', async () => {
    const limits = { maxBufferedBytes: 64 * 1024, cutOffBufferedBytes: 256 * 1024, eventsPerSecond: 1_000_000 };
    const r = await relay({ limits });
    const [stalled, reader, sender] = await Promise.all([client(r.url), client(r.url), client(r.url)]);
    for (const [c, id] of [
      [stalled, 'x'],
      [reader, 'y'],
    ]) {
      c.send(['REQ', id, { kinds: [20000], '#d': [room('flood')] }]);
      await c.until((g) => g.some((m) => m[0] === 'EOSE'), 'EOSE');
    }
    // The stalled client's own socket stops reading; the kernel buffers fill, then the relay's.
    stalled.ws._socket.pause();
    const n = 400;
    const big = 'y'.repeat(60_000);
    for (let i = 0; i < n; i++) sender.send(['EVENT', event(room('flood'), `${i}:${big}`)]);
    await reader.until((g) => g.filter((m) => m[0] === 'EVENT').length === n, `${n} events`);
    // Dropped for the stalled client or cut off: either way what waited for it stayed under the cut-off.
    assert.ok(
      r.stats.dropped > 0 || stalled.ws.readyState !== WebSocket.OPEN,
      'the stalled client was not left to grow',
    );
    assert.ok(r.stats.peakBuffered <= limits.cutOffBufferedBytes + 70_000, `peak ${r.stats.peakBuffered} bytes`);
    for (const c of [stalled, reader, sender]) c.close();
  });
});

describe('fault switches', { timeout: 20_000 }, () => {
  const cases = [
    { name: 'drop every 2nd', faults: { drop: 2 }, sent: 4, received: ['e0', 'e2'] },
    { name: 'duplicate', faults: { duplicate: true }, sent: 2, received: ['e0', 'e0', 'e1', 'e1'] },
    { name: 'delay', faults: { delayMs: 30 }, sent: 2, received: ['e0', 'e1'] },
  ];
  for (const k of cases) {
    it(k.name, async () => {
      const r = await relay({ faults: k.faults });
      const [sub, pub] = await Promise.all([client(r.url), client(r.url)]);
      sub.send(['REQ', 's', { kinds: [20000], '#d': [room('f')] }]);
      await sub.until((g) => g.some((m) => m[0] === 'EOSE'), 'EOSE');
      for (let i = 0; i < k.sent; i++) pub.send(['EVENT', event(room('f'), `e${i}`)]);
      await pub.until((g) => g.filter((m) => m[0] === 'OK').length === k.sent, 'OKs');
      await sub.until((g) => g.filter((m) => m[0] === 'EVENT').length >= k.received.length, 'events');
      await new Promise((resolve) => setTimeout(resolve, 60));
      await settle(sub);
      assert.deepEqual(
        sub.of('EVENT').map((m) => m[2].content),
        k.received,
      );
      sub.close();
      pub.close();
    });
  }

  it('refuse answers OK false with a NOTICE and routes nothing', async () => {
    const r = await relay({ faults: { refuse: true } });
    const [sub, pub] = await Promise.all([client(r.url), client(r.url)]);
    sub.send(['REQ', 's', { kinds: [20000], '#d': [room('f')] }]);
    await sub.until((g) => g.some((m) => m[0] === 'EOSE'), 'EOSE');
    const e = event(room('f'));
    pub.send(['EVENT', e]);
    await pub.until((g) => g.some((m) => m[0] === 'NOTICE'), 'NOTICE');
    assert.equal(pub.of('OK')[0][2], false);
    await settle(sub);
    assert.deepEqual(sub.of('EVENT'), []);
    sub.close();
    pub.close();
  });
});

describe('command line', { timeout: 20_000 }, () => {
  it('listens where --port says on 127.0.0.1 and records what it routes', async () => {
    const { mkdtemp, readFile, rm } = await import('node:fs/promises');
    const { tmpdir } = await import('node:os');
    const { join } = await import('node:path');
    const dir = await mkdtemp(join(tmpdir(), 'relay-'));
    const record = join(dir, 'record.jsonl');
    const child = spawn(
      process.execPath,
      [new URL('./main.mjs', import.meta.url).pathname, '--port', '0', '--record', record, '--quiet'],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    try {
      const [line] = await once(child.stdout.setEncoding('utf8'), 'data');
      const url = /listening on (ws:\/\/127\.0\.0\.1:\d+)/.exec(line)?.[1];
      assert.ok(url, line);
      const [sub, pub] = await Promise.all([client(url), client(url)]);
      sub.send(['REQ', 's', { kinds: [20000], '#d': [room('cli')] }]);
      await sub.until((g) => g.some((m) => m[0] === 'EOSE'), 'EOSE');
      const e = event(room('cli'), 'recorded');
      pub.send(['EVENT', e]);
      await sub.until((g) => g.some((m) => m[0] === 'EVENT'), 'event');
      assert.deepEqual(JSON.parse((await readFile(record, 'utf8')).trim()), e);
      sub.close();
      pub.close();
    } finally {
      child.kill('SIGTERM');
      await once(child, 'exit');
      await rm(dir, { recursive: true, force: true });
    }
  });
});
