// @vitest-environment node
// The connection keeper over scripted sockets and a fake clock: its status lines and its reconnect schedule.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCatalog } from '../../i18n/catalogs';
import type { RelayEvent } from './relay';
import { RelayConnection } from './relay-connection';

beforeAll(() => loadCatalog('en'));
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

class Socket {
  readyState = 0;
  sent: string[] = [];
  onopen: ((ev: Event) => unknown) | null = null;
  onmessage: ((ev: MessageEvent) => unknown) | null = null;
  onclose: ((ev: CloseEvent) => unknown) | null = null;
  onerror: ((ev: Event) => unknown) | null = null;
  send(data: string) {
    this.sent.push(data);
  }
  close(code?: number) {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({ code: code ?? 0 } as CloseEvent);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({} as Event);
  }
}

function harness() {
  const sockets: Socket[] = [];
  const lines: string[] = [];
  const connected = vi.fn();
  const conn = new RelayConnection({
    url: 'wss://relay.example.org/path',
    rooms: async () => ['room'],
    onEvent: () => {},
    onConnected: connected,
    report: (l) => lines.push(l),
    openSocket: () => {
      const s = new Socket();
      sockets.push(s);
      return s;
    },
  });
  return { conn, sockets, lines, connected };
}

describe('relay connection', () => {
  it('reconnects after 1, 2, 4, 8, 16, 30 and 30 s, and starts over once connected', async () => {
    const { conn, sockets, lines } = harness();
    await conn.start();
    const waits: number[] = [];
    for (let k = 0; k < 7; k++) {
      sockets.at(-1)!.close(1006);
      const before = sockets.length;
      let waited = 0;
      while (sockets.length === before) {
        await vi.advanceTimersByTimeAsync(1_000);
        waited += 1_000;
      }
      waits.push(waited / 1000);
    }
    expect(waits).toEqual([1, 2, 4, 8, 16, 30, 30]);
    expect(lines.slice(0, 2)).toEqual([
      "relay unreachable (code 1006) — couldn't reach relay.example.org",
      'reconnecting to the relay…',
    ]);

    sockets.at(-1)!.open();
    expect(lines.at(-1)).toBe('relay connected (relay.example.org)');
    sockets.at(-1)!.close(1001);
    expect(lines.at(-1)).toBe('relay disconnected');
    const before = sockets.length;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sockets.length).toBe(before + 1);
    conn.stop();
  });

  it('gives up on a socket that does not open in 10 s, with one line', async () => {
    const { conn, sockets, lines } = harness();
    await conn.start();
    sockets[0]!.onerror?.({ type: 'error' } as Event);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sockets[0]!.readyState).toBe(3);
    expect(lines).toEqual(['relay connection error (error)']);
    conn.stop();
  });

  it('reports a timeout when nothing else was heard, and stops for good', async () => {
    const { conn, sockets, lines } = harness();
    await conn.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(lines).toEqual([
      "relay unreachable — no response from relay.example.org (check this device's network access)",
    ]);
    conn.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sockets).toHaveLength(1);
  });

  it('sends what was published before the first socket existed once it opens', async () => {
    const { conn, sockets, connected } = harness();
    conn.publish({ id: 'early' } as RelayEvent);
    await conn.start();
    sockets[0]!.open();
    expect(connected).toHaveBeenCalledOnce();
    expect(sockets[0]!.sent.map((s) => JSON.parse(s)[0])).toEqual(['REQ', 'EVENT']);
    conn.stop();
  });
});
