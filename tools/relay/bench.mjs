// Figures of the relay: 1,000 connections over 100 rooms (10 each), one sender a room. For each offered rate it
// prints the events routed and deliveries made per second and the delivery latency's median and p99.
// node tools/relay/bench.mjs [seconds per rate]
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const WebSocket = require('ws');

const CONNECTIONS = 1000;
const ROOMS = 100;
const SECONDS = Number(process.argv[2] ?? 4);
const RATES = [1000, 4000]; // events a second over all rooms

const relay = spawn(
  process.execPath,
  [
    new URL('./main.mjs', import.meta.url).pathname,
    '--port',
    '0',
    '--quiet',
    '--max-connections',
    String(CONNECTIONS + 10),
    '--events-per-second',
    '1000000',
  ],
  { stdio: ['ignore', 'pipe', 'inherit'] },
);
const [line] = await once(relay.stdout.setEncoding('utf8'), 'data');
const url = /listening on (\S+)/.exec(line)[1];

const roomId = (r) => createHash('sha256').update(`bench room ${r}`).digest('hex');
const latencies = [];
let delivered = 0;

function connect(i) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.on('error', reject);
    ws.on('open', () => {
      ws.send(JSON.stringify(['REQ', 's', { kinds: [20000], '#d': [roomId(i % ROOMS)] }]));
    });
    ws.on('message', (data) => {
      const text = data.toString();
      if (text.startsWith('["EOSE"')) return resolve(ws);
      if (!text.startsWith('["EVENT"')) return;
      const sentAt = Number(JSON.parse(text)[2].content.split(':')[0]);
      latencies.push(performance.now() - sentAt);
      delivered++;
    });
  });
}

const sockets = [];
for (let i = 0; i < CONNECTIONS; i += 100)
  sockets.push(...(await Promise.all(Array.from({ length: 100 }, (_, k) => connect(i + k)))));

function event(room, content) {
  const e = {
    pubkey: 'ab'.repeat(32),
    created_at: Math.floor(Date.now() / 1000),
    kind: 20000,
    tags: [['d', room]],
    content,
  };
  const id = createHash('sha256')
    .update(JSON.stringify([0, e.pubkey, e.created_at, e.kind, e.tags, e.content]))
    .digest('hex');
  return JSON.stringify(['EVENT', { ...e, id, sig: 'cd'.repeat(64) }]);
}

const pad = 'x'.repeat(400); // about the size of a sealed hello or signal
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];

console.log(`relay: ${CONNECTIONS} connections over ${ROOMS} rooms, ${SECONDS} s per rate`);
for (const rate of RATES) {
  latencies.length = 0;
  delivered = 0;
  const perTick = rate / 100; // a tick every 10 ms
  let sent = 0;
  const start = performance.now();
  await new Promise((done) => {
    const timer = setInterval(() => {
      if (performance.now() - start >= SECONDS * 1000) {
        clearInterval(timer);
        return done();
      }
      for (let k = 0; k < perTick; k++) {
        const r = sent % ROOMS;
        sockets[r].send(event(roomId(r), `${performance.now()}:${pad}`));
        sent++;
      }
    }, 10);
  });
  // Let the last deliveries land.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const took = (performance.now() - start) / 1000 - 1;
  const sorted = latencies.slice().sort((x, y) => x - y);
  console.log(
    `offered ${rate} events/s: routed ${(sent / took).toFixed(0)} events/s, ${(delivered / took).toFixed(0)} deliveries/s ` +
      `(${delivered} of ${sent * (CONNECTIONS / ROOMS)}), latency median ${pct(sorted, 50).toFixed(2)} ms, ` +
      `p99 ${pct(sorted, 99).toFixed(2)} ms`,
  );
}

for (const ws of sockets) ws.terminate();
relay.kill('SIGTERM');
await once(relay, 'exit');
