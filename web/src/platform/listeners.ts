/**
 * Callbacks called in registration order. Each registration is its own record, so one function registered twice is
 * called twice and needs both removers. A callback that throws is logged and does not keep the others from running,
 * nor fail the operation that notified them.
 */
export class Listeners<A extends unknown[] = []> {
  private readonly entries = new Set<{ callback: (...args: A) => void }>();

  add(callback: (...args: A) => void): () => void {
    const entry = { callback };
    this.entries.add(entry);
    return () => {
      this.entries.delete(entry);
    };
  }

  get size(): number {
    return this.entries.size;
  }

  notify(...args: A): void {
    // A snapshot: a callback added while notifying starts with the next notification.
    for (const { callback } of [...this.entries]) {
      try {
        callback(...args);
      } catch (e) {
        console.error('listener failed', e);
      }
    }
  }
}
