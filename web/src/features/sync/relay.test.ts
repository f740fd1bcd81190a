// @vitest-environment node
// Room ids, seals and event ids recomputed independently with node:crypto; the subscription over a scripted socket.
import { createDecipheriv, createHash, createHmac, hkdfSync } from 'node:crypto';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadCatalog } from '../../i18n/catalogs';
import { DEFAULT_RELAY_URL, ROOM_ID_LABEL, SIGNAL_KEY_LABEL } from './constants';
import {
  buildEvent,
  checkEvent,
  deriveRoomId,
  openContent,
  openRelaySubscription,
  reconnectDelayMs,
  sealContent,
  type RelayEvent,
  type RelaySocket,
} from './relay';

beforeAll(() => loadCatalog('en'));
afterEach(() => vi.useRealTimers());

const groupKey = Buffer.alloc(32, 7).toString('base64');
const hkdf = (label: string) =>
  Buffer.from(hkdfSync('sha256', Buffer.from(groupKey, 'base64'), Buffer.alloc(0), label, 32));

describe('room ids and sealed content', () => {
  it('has labels of the fixed widths, and the build setting as the default relay', async () => {
    expect([Buffer.byteLength(ROOM_ID_LABEL), Buffer.byteLength(SIGNAL_KEY_LABEL)]).toEqual([15, 18]);
    const { readFile } = await import('node:fs/promises');
    const settings = await readFile(new URL('../../../../config/settings.cmake', import.meta.url), 'utf8');
    const built = process.env.CORVANE_SYNC_RELAY || /set\(CORVANE_SYNC_RELAY "([^"]+)"/.exec(settings)?.[1];
    expect(DEFAULT_RELAY_URL).toBe(built);
    expect(DEFAULT_RELAY_URL).toMatch(/^wss?:\/\//);
  });

  it.each([
    { label: 'corvane/sync', hour: undefined, name: 'corvane/sync' },
    { label: 'corvane/sync', hour: 493_000, name: 'corvane/sync:493000' },
    { label: 'corvane/enroll', hour: 493_001, name: 'corvane/enroll:493001' },
  ])('derives the room of $name as node:crypto does', async ({ label, hour, name }) => {
    const want = createHmac('sha256', hkdf(ROOM_ID_LABEL)).update(name, 'utf8').digest('hex');
    expect(await deriveRoomId(groupKey, label, hour)).toBe(want);
  });

  it('gives each hour its own room and the default label "corvane/signal"', async () => {
    const rooms = new Set([
      await deriveRoomId(groupKey, 'corvane/sync', 1),
      await deriveRoomId(groupKey, 'corvane/sync', 2),
      await deriveRoomId(groupKey, 'corvane/sync'),
    ]);
    expect(rooms.size).toBe(3);
    expect(await deriveRoomId(groupKey)).toBe(await deriveRoomId(groupKey, 'corvane/signal'));
  });

  it('seals with AES-256-GCM under the signal key, which node:crypto opens', async () => {
    const text = 'héllo ✓ {"kind":"hello"}';
    const sealed = Buffer.from(await sealContent(groupKey, text), 'base64');
    const decipher = createDecipheriv('aes-256-gcm', hkdf(SIGNAL_KEY_LABEL), sealed.subarray(0, 12));
    decipher.setAuthTag(sealed.subarray(sealed.length - 16));
    const opened = Buffer.concat([decipher.update(sealed.subarray(12, sealed.length - 16)), decipher.final()]);
    expect(opened.toString('utf8')).toBe(text);
    expect(await openContent(groupKey, sealed.toString('base64'))).toBe(text);
  });

  it('does not open content sealed under another group key', async () => {
    const other = Buffer.alloc(32, 8).toString('base64');
    await expect(openContent(other, await sealContent(groupKey, 'x'))).rejects.toThrow();
  });
});

describe('relay events', () => {
  const signer = { pubkeyHex: 'ab'.repeat(32), sign: async (id: string) => id + id };
  const verify = async (_pub: string, id: string, sig: string) => sig === id + id;

  it('computes the NIP-01 id as node:crypto does and signs it', async () => {
    const e = await buildEvent(signer, 'room', 'sealed', 1_700_000_000);
    const serial = JSON.stringify([0, e.pubkey, 1_700_000_000, 20000, [['d', 'room']], 'sealed']);
    expect(e.id).toBe(createHash('sha256').update(serial).digest('hex'));
    expect(Object.keys(e)).toEqual(['pubkey', 'created_at', 'kind', 'tags', 'content', 'id', 'sig']);
    expect(await checkEvent(verify, e)).toBe(true);
  });

  it.each([
    { name: 'altered content', change: (e: RelayEvent) => ({ ...e, content: 'other' }) },
    { name: 'altered stamp', change: (e: RelayEvent) => ({ ...e, created_at: e.created_at + 1 }) },
    { name: 'another signature', change: (e: RelayEvent) => ({ ...e, sig: 'cd'.repeat(64) }) },
    { name: 'no content', change: (e: RelayEvent) => ({ ...e, content: undefined as unknown as string }) },
  ])('fails the check with $name', async ({ change }) => {
    expect(await checkEvent(verify, change(await buildEvent(signer, 'room', 'sealed', 1)))).toBe(false);
  });
});

class ScriptedSocket implements RelaySocket {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((ev: Event) => unknown) | null = null;
  onmessage: ((ev: MessageEvent) => unknown) | null = null;
  onclose: ((ev: CloseEvent) => unknown) | null = null;
  send(data: string) {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(data);
  }
  close() {
    this.closed = true;
    this.readyState = 3;
    this.onclose?.({ code: 1000 } as CloseEvent);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({} as Event);
  }
  receive(data: unknown) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) } as MessageEvent);
  }
}

describe('relay subscription', () => {
  const event = { id: 'e1' } as RelayEvent;

  it('sends REQ on open, then what was published before, in order', () => {
    const socket = new ScriptedSocket();
    const opened = vi.fn();
    const sub = openRelaySubscription(socket, ['r1', 'r2'], () => {}, opened);
    sub.publish({ id: 'a' } as RelayEvent);
    sub.publish({ id: 'b' } as RelayEvent);
    socket.open();
    expect(opened).toHaveBeenCalledOnce();
    const [req, ...rest] = socket.sent.map((s) => JSON.parse(s));
    expect(req).toEqual(['REQ', expect.stringMatching(/^s\d+$/), { kinds: [20000], '#d': ['r1', 'r2'] }]);
    expect(rest).toEqual([
      ['EVENT', { id: 'a' }],
      ['EVENT', { id: 'b' }],
    ]);
    sub.close();
  });

  it('delivers events of its own subscription only, and resubscribes under the same id', () => {
    const socket = new ScriptedSocket();
    const got: RelayEvent[] = [];
    const sub = openRelaySubscription(
      socket,
      ['r'],
      (e) => got.push(e),
      () => {},
    );
    socket.open();
    const subId = JSON.parse(socket.sent[0]!)[1];
    socket.receive(['EVENT', 'other', { id: 'x' }]);
    socket.receive('not json');
    socket.receive(['EVENT', subId, event]);
    expect(got).toEqual([event]);
    sub.resubscribe(['r9']);
    expect(JSON.parse(socket.sent.at(-1)!)).toEqual(['REQ', subId, { kinds: [20000], '#d': ['r9'] }]);
    sub.close();
    expect(JSON.parse(socket.sent.at(-1)!)).toEqual(['CLOSE', subId]);
    expect(socket.closed).toBe(true);
  });

  it('turns relay refusals into status lines, once per reason', () => {
    const socket = new ScriptedSocket();
    const lines: string[] = [];
    const sub = openRelaySubscription(
      socket,
      ['r'],
      () => {},
      () => {},
      { report: (l) => lines.push(l) },
    );
    socket.open();
    const subId = JSON.parse(socket.sent[0]!)[1];
    socket.receive(['OK', 'e1', true, '']);
    socket.receive(['OK', 'e1', false, 'blocked: bad sig']);
    socket.receive(['OK', 'e2', false, 'blocked: bad sig']);
    socket.receive(['CLOSED', subId, 'rate-limited:\nslow']);
    socket.receive(['CLOSED', 'other', 'not ours']);
    socket.receive(['NOTICE', 'x'.repeat(500)]);
    expect(lines).toEqual([
      'relay refused our events: blocked: bad sig',
      'relay refused our events: rate-limited: slow',
      `relay refused our events: ${'x'.repeat(200)}…`,
    ]);
    sub.close();
  });

  it('pings every 25 s, and closes after 70 s of silence once pongs were seen', () => {
    vi.useFakeTimers();
    let now = 0;
    const socket = new ScriptedSocket();
    const before = vi.fn();
    socket.onclose = before;
    openRelaySubscription(
      socket,
      ['r'],
      () => {},
      () => {},
      { now: () => now },
    );
    socket.open();
    const pings = () => socket.sent.filter((s) => s === 'ping').length;
    now = 25_000;
    vi.advanceTimersByTime(25_000);
    expect(pings()).toBe(1);
    socket.receive('pong');
    // Silence from 25 s on: 70 s later is 95 s, reached at the tick of 100 s.
    for (const t of [50_000, 75_000]) {
      now = t;
      vi.advanceTimersByTime(25_000);
    }
    expect(socket.closed).toBe(false);
    now = 100_000;
    vi.advanceTimersByTime(25_000);
    expect(socket.closed).toBe(true);
    expect(before).toHaveBeenCalledOnce();
    now = 200_000;
    vi.advanceTimersByTime(100_000);
    expect(pings()).toBe(3);
  });

  it('never closes for silence a relay that never answered pong', () => {
    vi.useFakeTimers();
    let now = 0;
    const socket = new ScriptedSocket();
    openRelaySubscription(
      socket,
      ['r'],
      () => {},
      () => {},
      { now: () => now },
    );
    socket.open();
    now = 500_000;
    vi.advanceTimersByTime(500_000);
    expect(socket.closed).toBe(false);
  });
});

it('waits 1, 2, 4, 8, 16, 30, 30 s between reconnects', () => {
  expect([0, 1, 2, 3, 4, 5, 6].map(reconnectDelayMs)).toEqual([1, 2, 4, 8, 16, 30, 30].map((s) => s * 1000));
});
