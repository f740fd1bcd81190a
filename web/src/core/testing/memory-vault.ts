// A vault over the in-memory stand-ins: a file sealed with one password slot, a clock on a hand-moved time source
// and an engine, as the vault session would wire them.
import { emptyEntriesPayload } from '../vault/entries-payload';
import { openEntriesPayload } from '../vault/entries-state';
import { HybridClock } from '../vault/hlc';
import type { SerialQueue } from '../vault/serial-queue';
import { buildPasswordSlot, sealNewVault } from '../vault/slots';
import { createVaultEngine } from '../vault/vault-engine';
import { decodeVaultBlob } from '../vault/vault-file';
import { MemoryCrypto, MemoryStorage, RecordingAutofill } from './memory-platform';

export const START = 1_700_000_000_000;

export async function memoryVault(options: { writeQueue?: SerialQueue } = {}) {
  const crypto = new MemoryCrypto();
  await crypto.generateVek();
  const storage = new MemoryStorage();
  await storage.writeVaultBlob(
    await sealNewVault(crypto, [await buildPasswordSlot(crypto, 'pw')], emptyEntriesPayload()),
  );
  storage.writes = 0;
  crypto.calls.clear();
  const time = { now: START };
  const clock = new HybridClock('node-a', () => time.now);
  const autofill = new RecordingAutofill();
  const readDecodedBlob = async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) });
  const engine = createVaultEngine({ crypto, storage, autofill, readDecodedBlob, clock: () => clock, ...options });
  /** The state as a fresh load of the file gives it. */
  const reload = async () => (await openEntriesPayload(crypto, await engine.readEntriesPayload())).state;
  return { crypto, storage, time, clock, autofill, engine, readDecodedBlob, reload };
}
