// Runs tasks one after another. The vault engine's operations and device sync's merges of one vault write the same
// file from a state read at their start, so they share one queue per vault: each task must read the state it
// starts from inside the task, after the previous one has settled.

export interface SerialQueue {
  run<T>(task: () => Promise<T> | T): Promise<T>;
}

export function createSerialQueue(): SerialQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(task: () => Promise<T> | T): Promise<T> {
      const result = tail.then(task);
      // A failed task must not stop the ones queued after it.
      tail = result.catch(() => undefined);
      return result;
    },
  };
}
