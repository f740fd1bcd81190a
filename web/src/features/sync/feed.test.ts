import { describe, expect, it } from 'vitest';
import { createSyncFeed } from './feed';

describe('sync feed', () => {
  it('replays the last 50 of 60 status lines oldest first, then new ones as they come', () => {
    const feed = createSyncFeed();
    for (let i = 0; i < 60; i++) feed.report(`line ${i}`);
    const seen: string[] = [];
    const stop = feed.onStatus((line) => seen.push(line));
    expect(seen).toEqual(Array.from({ length: 50 }, (_, i) => `line ${i + 10}`));
    feed.report('line 60');
    expect(seen.at(-1)).toBe('line 60');
    stop();
    feed.report('line 61');
    expect(seen).toHaveLength(51);
  });

  it('hands events to the listeners of the time and keeps none', () => {
    const feed = createSyncFeed();
    const early: string[] = [];
    feed.onEvent((e) => early.push(e.kind));
    feed.emit({ kind: 'synced', at: 1 });
    const late: string[] = [];
    const stop = feed.onEvent((e) => late.push(e.kind));
    expect(late).toEqual([]);
    feed.emit({ kind: 'roster' });
    stop();
    feed.emit({ kind: 'enroll-expired' });
    expect(early).toEqual(['synced', 'roster', 'enroll-expired']);
    expect(late).toEqual(['roster']);
  });

  it('keeps guarded secrets and pairing codes out of status lines, until a secret is forgotten', () => {
    const feed = createSyncFeed();
    const psk = 'q0ZRQOXRmd2B1k4mJ1mtwEHr5c8Z0uxm3W8nQOBnYbQ=';
    const forget = feed.guard(psk);
    const again = feed.guard(psk);
    feed.report(`peer error: bad key ${psk}`);
    feed.report('join failed for corvane-pair-1.eyJ2IjoxfQ== (expired)');
    forget();
    feed.report(`still held ${psk}`);
    again();
    feed.report(`forgotten ${psk}`);
    const seen: string[] = [];
    feed.onStatus((line) => seen.push(line));
    expect(seen).toEqual([
      'peer error: bad key [hidden]',
      'join failed for [hidden] (expired)',
      'still held [hidden]',
      `forgotten ${psk}`,
    ]);
  });
});
