// Command line of the relay: scripts/relay [--port N] [--host H] [limits and fault switches]; see --help.
import { appendFileSync, readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { DEFAULT_LIMITS, startRelay } from './relay.mjs';

const HELP = `usage: scripts/relay [options]
Runs the device-sync signalling relay. It must accept this program's events, whose signatures are not the standard
ones: public relays that check signatures the standard way refuse them, so devices meet on a relay like this one.
  --port N                   port to listen on (default 7447; 0 picks a free one)
  --host H                   address to listen on (default 127.0.0.1; 0.0.0.0 opens it to the network)
  --ice-servers FILE         JSON list served at /ice-servers (default: an empty list)
  --max-message BYTES        largest message taken (default ${DEFAULT_LIMITS.maxMessageBytes})
  --max-subscriptions N      subscriptions per connection (default ${DEFAULT_LIMITS.maxSubscriptions})
  --max-rooms N              room ids per filter (default ${DEFAULT_LIMITS.maxRoomsPerFilter})
  --max-connections N        connections per address (default ${DEFAULT_LIMITS.maxConnectionsPerAddress})
  --events-per-second N      events per second per connection (default ${DEFAULT_LIMITS.eventsPerSecond})
  --max-buffered BYTES       what may wait for a client that does not read (default ${DEFAULT_LIMITS.maxBufferedBytes})
fault switches, for tests:
  --drop N                   lose every N-th event
  --duplicate                deliver every event twice
  --delay MS                 deliver events MS late
  --refuse                   refuse every event
  --record FILE              append every routed event to FILE, one JSON line each (what the relay saw)
  --quiet                    no log lines`;

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '7447' },
    host: { type: 'string', default: '127.0.0.1' },
    'ice-servers': { type: 'string' },
    'max-message': { type: 'string' },
    'max-subscriptions': { type: 'string' },
    'max-rooms': { type: 'string' },
    'max-connections': { type: 'string' },
    'events-per-second': { type: 'string' },
    'max-buffered': { type: 'string' },
    drop: { type: 'string' },
    duplicate: { type: 'boolean', default: false },
    delay: { type: 'string' },
    refuse: { type: 'boolean', default: false },
    record: { type: 'string' },
    quiet: { type: 'boolean', default: false },
    help: { type: 'boolean', default: false },
  },
});

if (values.help) {
  console.log(HELP);
  process.exit(0);
}

function count(name, fallback) {
  const v = values[name];
  if (v === undefined) return fallback;
  const n = Number(v);
  if (!Number.isSafeInteger(n) || n < 0) {
    console.error(`--${name} takes a whole number`);
    process.exit(2);
  }
  return n;
}

const log = values.quiet ? () => {} : (line) => console.error(`relay: ${line}`);
const relay = await startRelay({
  port: count('port', 7447),
  host: values.host,
  iceServers: values['ice-servers'] ? JSON.parse(readFileSync(values['ice-servers'], 'utf8')) : [],
  limits: {
    maxMessageBytes: count('max-message', DEFAULT_LIMITS.maxMessageBytes),
    maxSubscriptions: count('max-subscriptions', DEFAULT_LIMITS.maxSubscriptions),
    maxRoomsPerFilter: count('max-rooms', DEFAULT_LIMITS.maxRoomsPerFilter),
    maxConnectionsPerAddress: count('max-connections', DEFAULT_LIMITS.maxConnectionsPerAddress),
    eventsPerSecond: count('events-per-second', DEFAULT_LIMITS.eventsPerSecond),
    maxBufferedBytes: count('max-buffered', DEFAULT_LIMITS.maxBufferedBytes),
    cutOffBufferedBytes: 4 * count('max-buffered', DEFAULT_LIMITS.maxBufferedBytes),
  },
  faults: {
    drop: count('drop', 0),
    duplicate: values.duplicate,
    delayMs: count('delay', 0),
    refuse: values.refuse,
  },
  log,
  record: values.record ? (event) => appendFileSync(values.record, JSON.stringify(event) + '\n') : undefined,
});
// The first line of output names the address, so a test can start the relay on port 0 and read where it is.
console.log(`listening on ${relay.url}`);
const stop = () => relay.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
