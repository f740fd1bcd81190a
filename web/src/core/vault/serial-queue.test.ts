import { describe, expect, it } from 'vitest';
import { createSerialQueue } from './serial-queue';

describe('createSerialQueue', () => {
  it('starts each task only after the previous one settled, failed ones included', async () => {
    const queue = createSerialQueue();
    const log: string[] = [];
    let release!: () => void;
    const first = queue.run(
      () =>
        new Promise<string>((done) => {
          log.push('first start');
          release = () => done('first');
        }),
    );
    const second = queue.run(async () => {
      log.push('second start');
      throw new Error('second failed');
    });
    const third = queue.run(() => {
      log.push('third start');
      return 'third';
    });
    await Promise.resolve();
    expect(log).toEqual(['first start']);
    release();
    await expect(first).resolves.toBe('first');
    await expect(second).rejects.toThrow('second failed');
    await expect(third).resolves.toBe('third');
    expect(log).toEqual(['first start', 'second start', 'third start']);
  });
});
