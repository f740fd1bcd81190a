import { describe, expect, it, vi } from 'vitest';
import {
  HybridClock,
  MAX_COUNTER,
  clockSkewMinutes,
  compareStamps,
  isFutureStamp,
  loadDeviceId,
  type SyncStamp,
} from './hlc';

/** A clock over a time source the test moves by hand. */
function clockAt(start: number, node = 'me') {
  const time = { now: start };
  return { clock: new HybridClock(node, () => time.now), time };
}

const stamp = (wall: number, counter: number, node = 'peer'): SyncStamp => ({ wall, counter, node });

describe('compareStamps', () => {
  it.each<[SyncStamp, SyncStamp, number]>([
    [stamp(4, 9, 'z'), stamp(5, 0, 'a'), -1],
    [stamp(5, 1, 'a'), stamp(5, 0, 'z'), 1],
    [stamp(5, 0, 'B'), stamp(5, 0, 'a'), -1],
    [stamp(5, 0, 'node-10'), stamp(5, 0, 'node-9'), -1],
    [stamp(5, 0, 'a'), stamp(5, 0, 'a'), 0],
  ])('%o against %o is %i', (a, b, expected) => {
    expect(compareStamps(a, b)).toBe(expected);
    expect(compareStamps(b, a)).toBe(-expected || 0);
  });
});

describe('HybridClock.send', () => {
  it('gives counters 0 and 1 within one millisecond, the second comparing greater', () => {
    const { clock } = clockAt(1000);
    const a = clock.send();
    const b = clock.send();
    expect([a, b]).toEqual([stamp(1000, 0, 'me'), stamp(1000, 1, 'me')]);
    expect(compareStamps(b, a)).toBe(1);
  });

  it('keeps its wall and counts up when the system time steps back', () => {
    const { clock, time } = clockAt(100_000);
    clock.send();
    time.now -= 60_000;
    expect(clock.send()).toEqual(stamp(100_000, 1, 'me'));
    expect(clock.send()).toEqual(stamp(100_000, 2, 'me'));
    time.now = 100_001;
    expect(clock.send()).toEqual(stamp(100_001, 0, 'me'));
  });

  it('starts at wall 0, so its first stamp is the system time with counter 0', () => {
    const { clock } = clockAt(42);
    expect([clock.wall, clock.counter]).toEqual([0, 0]);
    expect(clock.send()).toEqual(stamp(42, 0, 'me'));
  });

  it('refuses an empty node id', () => {
    expect(() => new HybridClock('')).toThrow(new Error('HybridClock requires a non-empty node id'));
  });
});

describe('HybridClock.receive', () => {
  const now = 1_000_000;
  it.each<[string, (c: HybridClock) => void, SyncStamp, [number, number]]>([
    ['a stamp ten minutes ahead moves only five minutes ahead', () => {}, stamp(now + 600_000, 4), [now + 300_000, 5]],
    ['a stamp a little ahead is taken with its counter plus one', () => {}, stamp(now + 10, 7), [now + 10, 8]],
    ['an old stamp gives the system time and counter 0', () => {}, stamp(now - 5000, 9), [now, 0]],
    [
      'a stamp on the clock’s own wall, ahead of the system time, takes the greater counter plus one',
      (c) => c.receive(stamp(now + 50, 2)),
      stamp(now + 50, 6),
      [now + 50, 7],
    ],
    [
      'a stamp behind a clock ahead of the system time counts on from the clock',
      (c) => c.receive(stamp(now + 50, 2)),
      stamp(now + 20, 99),
      [now + 50, 4],
    ],
  ])('%s', (_case, prepare, remote, [wall, counter]) => {
    const { clock } = clockAt(now);
    prepare(clock);
    expect(clock.receive(remote)).toEqual(stamp(wall, counter, 'me'));
  });

  it('witness moves the clock like receive', () => {
    const { clock } = clockAt(now);
    clock.witness(stamp(now + 1000, 3));
    expect(clock.send()).toEqual(stamp(now + 1000, 5, 'me'));
  });
});

describe('counter overflow', () => {
  it('fails a stamp above the ceiling, keeps the values and recovers in a later millisecond', () => {
    const { clock, time } = clockAt(500);
    clock.receive(stamp(500, MAX_COUNTER - 1));
    expect(clock.counter).toBe(MAX_COUNTER);
    expect(() => clock.send()).toThrow(new Error('HLC counter overflow'));
    expect(clock.counter).toBe(MAX_COUNTER + 1);
    time.now = 501;
    expect(clock.send()).toEqual(stamp(501, 0, 'me'));
  });

  it('fails receive the same way', () => {
    const { clock } = clockAt(500);
    expect(() => clock.receive(stamp(500, MAX_COUNTER))).toThrow('HLC counter overflow');
  });
});

describe('isFutureStamp and clockSkewMinutes', () => {
  it.each([
    [300_000, false],
    [300_001, true],
    [-5, false],
  ])('a stamp %i ms ahead is future: %s', (ahead, expected) => {
    expect(isFutureStamp(stamp(10_000 + ahead, 0), 10_000)).toBe(expected);
  });

  it.each<[number, number, number | null]>([
    [1000, 600, 7],
    [600, 1000, null],
    [1300, 1000, null],
    [1301, 1000, 5],
  ])('clockSkewMinutes(%i, %i) is %o', (local, peer, expected) => {
    expect(clockSkewMinutes(local, peer)).toBe(expected);
  });
});

describe('loadDeviceId', () => {
  it.each([
    ['absent', undefined],
    ['empty', ''],
    ['not text', 5],
  ])('makes, stores and returns a new UUID when the stored value is %s', async (_case, stored) => {
    const write = vi.fn(async () => {});
    const id = await loadDeviceId(async () => stored, write);
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(write).toHaveBeenCalledExactlyOnceWith(id);
  });

  it('returns a stored id without writing', async () => {
    const write = vi.fn(async () => {});
    await expect(loadDeviceId(async () => 'node-a', write)).resolves.toBe('node-a');
    expect(write).not.toHaveBeenCalled();
  });

  it('stores before it returns, so a failed write yields no id that would change at the next load', async () => {
    await expect(
      loadDeviceId(
        async () => undefined,
        async () => {
          throw new Error('meta write failed');
        },
      ),
    ).rejects.toThrow('meta write failed');
  });
});
