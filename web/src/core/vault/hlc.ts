// Hybrid logical clock: every change carries a stamp, so copies of one vault merge record by record with the
// latest change winning, even when device clocks disagree a little.

export interface SyncStamp {
  wall: number;
  counter: number;
  node: string;
}

/** A peer's stamp may move this clock at most this far ahead of the system time. */
export const FUTURE_CAP_MS = 300_000;
export const MAX_COUNTER = 2_147_483_647;

export function compareStamps(a: SyncStamp, b: SyncStamp): -1 | 0 | 1 {
  if (a.wall !== b.wall) return a.wall < b.wall ? -1 : 1;
  if (a.counter !== b.counter) return a.counter < b.counter ? -1 : 1;
  if (a.node !== b.node) return a.node < b.node ? -1 : 1;
  return 0;
}

export class HybridClock {
  readonly node: string;
  private readonly now: () => number;
  private wallMs = 0;
  private count = 0;

  constructor(node: string, now: () => number = Date.now) {
    if (!node) throw new Error('HybridClock requires a non-empty node id');
    this.node = node;
    this.now = now;
  }

  get wall(): number {
    return this.wallMs;
  }

  get counter(): number {
    return this.count;
  }

  send(): SyncStamp {
    const t = this.now();
    const p = this.wallMs;
    this.wallMs = Math.max(p, t);
    this.count = this.wallMs === p ? this.count + 1 : 0;
    return this.issue();
  }

  receive(remote: SyncStamp): SyncStamp {
    const t = this.now();
    const p = this.wallMs;
    const c = this.count;
    const q = Math.min(remote.wall, t + FUTURE_CAP_MS);
    const wall = Math.max(p, q, t);
    if (wall === p && wall === q) this.count = Math.max(c, remote.counter) + 1;
    else if (wall === p) this.count = c + 1;
    else if (wall === q) this.count = remote.counter + 1;
    else this.count = 0;
    this.wallMs = wall;
    return this.issue();
  }

  witness(remote: SyncStamp): void {
    this.receive(remote);
  }

  // The new values stay even when the counter overflows: a later millisecond starts it at 0 again.
  private issue(): SyncStamp {
    if (this.count > MAX_COUNTER) throw new Error('HLC counter overflow');
    return { wall: this.wallMs, counter: this.count, node: this.node };
  }
}

export function isFutureStamp(stamp: SyncStamp, now: number = Date.now()): boolean {
  return stamp.wall - now > FUTURE_CAP_MS;
}

/** Whole minutes by which the local clock (seconds) is ahead of a peer's, when more than the future cap. */
export function clockSkewMinutes(localSeconds: number, peerSeconds: number): number | null {
  const d = (localSeconds - peerSeconds) * 1000;
  return d > FUTURE_CAP_MS ? Math.round(d / 60_000) : null;
}

/** The device's node id for one vault; the reader and writer already apply the vault suffix. */
export async function loadDeviceId(
  read: () => Promise<unknown> | unknown,
  write: (id: string) => Promise<void> | void,
): Promise<string> {
  const stored = await read();
  if (typeof stored === 'string' && stored !== '') return stored;
  const id = globalThis.crypto.randomUUID();
  await write(id);
  return id;
}
