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

const vaultWriters = new Map<string, SerialQueue>();

/**
 * The one queue of a vault's file writes in this page: a save of the vault session and a merge of entries received
 * by sync each hold it from the read they start from to their write, so neither writes over the other's change.
 */
export function vaultWriteQueue(vaultId: string): SerialQueue {
  let queue = vaultWriters.get(vaultId);
  if (!queue) {
    queue = createSerialQueue();
    vaultWriters.set(vaultId, queue);
  }
  return queue;
}
