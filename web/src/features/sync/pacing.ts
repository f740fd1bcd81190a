// Pacing of what one relay connection publishes. A relay counts each connection's events per second and refuses
// those over its limit; a large payload cut into hundreds of chunks must leave slowly enough that none is refused.

/** The events per second a relay takes from one connection (the project's relay; public relays are similar). */
export const RELAY_EVENTS_PER_SECOND = 50;

/**
 * A token bucket under `limit` events per second. The relay counts in whole-second windows that do not line up with
 * ours, so any one second may hold at most `limit`: the burst and the rate together stay a tenth below it.
 */
export class TokenBucket {
  readonly rate: number;
  readonly capacity: number;
  private tokens: number;
  private last: number;
  private readonly now: () => number;

  constructor(limit: number, now: () => number = Date.now) {
    if (!(limit > 0)) throw new Error('a rate limit must be above zero');
    this.capacity = Math.max(1, Math.floor(limit * 0.1));
    this.rate = Math.max(limit * 0.9 - this.capacity, limit / 2) / 1000;
    this.tokens = this.capacity;
    this.now = now;
    this.last = now();
  }

  private refill(): void {
    const at = this.now();
    this.tokens = Math.min(this.capacity, this.tokens + (at - this.last) * this.rate);
    this.last = at;
  }

  /** Waits until a token is free and takes it. */
  async take(): Promise<void> {
    this.refill();
    while (this.tokens < 1) {
      await new Promise((resolve) => setTimeout(resolve, Math.ceil((1 - this.tokens) / this.rate)));
      this.refill();
    }
    this.tokens -= 1;
  }
}
