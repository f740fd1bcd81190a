// Runs tasks one after another. The vault engine's operations and device sync's merges of one vault write the same
// file from a state read at their start, so they share one queue per vault: each task must read the state it
// starts from inside the task, after the previous one has settled.

export interface SerialQueue {
  run<T>(task: () => Promise<T> | T): Promise<T>;
  /** Told by a save of the vault's own entries once its file is written (sync sends it on at once). */
  wrote?(): void;
}

/** A vault's write queue, which also tells who listens that a save was written. */
export interface VaultWriteQueue extends SerialQueue {
  wrote(): void;
  onWrote(listener: () => void): () => void;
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

const vaultWriters = new Map<string, VaultWriteQueue>();

/**
 * The one queue of a vault's file writes in this page: a save of the vault session and a merge of entries received
 * by sync each hold it from the read they start from to their write, so neither writes over the other's change.
 */
export function vaultWriteQueue(vaultId: string): VaultWriteQueue {
  let queue = vaultWriters.get(vaultId);
  if (!queue) {
    const listeners = new Set<() => void>();
    queue = {
      ...createSerialQueue(),
      wrote: () => {
        for (const listener of [...listeners]) listener();
      },
      onWrote: (listener) => {
        listeners.add(listener);
        return () => void listeners.delete(listener);
      },
    };
    vaultWriters.set(vaultId, queue);
  }
  return queue;
}
