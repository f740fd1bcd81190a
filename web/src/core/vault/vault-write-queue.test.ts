import { describe, expect, it } from 'vitest';
import { memoryVault } from '../testing/memory-vault';
import { MemoryStorage } from '../testing/memory-platform';
import { mergeIoFromStore, mergeRemotePayload } from './entries-payload';
import { emptyEntriesState } from './entries-state';
import { createSerialQueue } from './serial-queue';
import { createVaultEngine } from './vault-engine';
import { decodeVaultBlob } from './vault-file';
import { HybridClock } from './hlc';

describe("a merge of a peer's entries and a local save of the same vault", () => {
  it('never lose the save when it comes between the merge reading the file and writing it', async () => {
    const queue = createSerialQueue();
    const v = await memoryVault({ writeQueue: queue });

    // The peer: the same vault key, its own copy of the file, one entry of its own.
    const peerStorage = new MemoryStorage();
    await peerStorage.writeVaultBlob(await v.storage.readVaultBlob());
    const peer = createVaultEngine({
      crypto: v.crypto,
      storage: peerStorage,
      autofill: v.autofill,
      readDecodedBlob: async () => ({ blob: decodeVaultBlob(await peerStorage.readVaultBlob()) }),
      clock: () => new HybridClock('node-b', () => v.time.now),
    });
    await peer.add(emptyEntriesState(), { type: 'note', name: 'from the peer' });
    const remote = await peer.readEntriesPayload();

    // The merge reads the file, then waits while the user saves an entry.
    let readDone!: () => void;
    const read = new Promise<void>((resolve) => (readDone = resolve));
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const io = mergeIoFromStore({
      store: {
        readEntriesPayload: async () => {
          const payload = await v.engine.readEntriesPayload();
          readDone();
          await held;
          return payload;
        },
        writeEntriesBlob: (payload) => v.engine.writeEntriesBlob(payload),
      },
      witnessRemote: () => {},
    });
    const merge = queue.run(() => mergeRemotePayload(io, remote, v.time.now));
    await read;
    const writesBefore = v.storage.writes;
    const save = v.engine.add(emptyEntriesState(), { type: 'note', name: 'saved here' });
    // Give the save every chance to reach the file before the merge goes on (it cannot while the merge holds the
    // queue); only turns of the event loop, no clock.
    for (let turn = 0; turn < 50 && v.storage.writes === writesBefore; turn++) {
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    release();
    const [, saved] = await Promise.all([merge, save]);

    // The save waited for the merge and merged what it found in the file: the user's entry and the peer's are on
    // disk, and the state the screen adopts holds both.
    const names = async () => (await v.reload()).entries.map((e) => e.name).sort();
    expect(await names()).toEqual(['from the peer', 'saved here']);
    expect(saved.entries.map((e) => e.name).sort()).toEqual(['from the peer', 'saved here']);
  });
});
