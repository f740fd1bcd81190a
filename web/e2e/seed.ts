// Fills the active vault of a test's runner with entries, through the same vault engine the pages use and the
// runner's real dispatcher. The runner must hold the vault's key (the page has just created or unlocked it); the
// page then locks and unlocks to read the file back.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { argumentsJson } from '../src/core/encoding/json-text';
import { cmdAutofill, cmdCrypto, cmdStorage, type CmdCaller } from '../src/core/testing/corvane-cmd';
import { openEntriesPayload } from '../src/core/vault/entries-state';
import { HybridClock } from '../src/core/vault/hlc';
import { createVaultEngine, type EntryData } from '../src/core/vault/vault-engine';
import { decodeVaultBlob } from '../src/core/vault/vault-file';
import type { CommandRunner } from './host';

function reply(line: string): unknown {
  const parsed = JSON.parse(line) as { ok?: unknown; error?: string };
  if (typeof parsed.error === 'string') throw new Error(parsed.error);
  return parsed.ok;
}

function callerOf(runner: CommandRunner): CmdCaller {
  const text = (args: string | Uint8Array) => (typeof args === 'string' ? args : new TextDecoder().decode(args));
  return {
    callJson: (cmd: string, args: string | Uint8Array) => runner.call(cmd, text(args), 'main'),
    call: async <T>(cmd: string, args: object = {}) => reply(await runner.call(cmd, argumentsJson(args), 'main')) as T,
    callBytes: async (cmd: string, args: object = {}) => {
      const value = reply(await runner.call(cmd, JSON.stringify(args), 'main'));
      return Array.isArray(value) ? Uint8Array.from(value as number[]) : null;
    },
  };
}

export async function activeVaultId(dataDir: string): Promise<string> {
  const meta = JSON.parse(await readFile(join(dataDir, 'meta.json'), 'utf8')) as Record<string, unknown>;
  const id = meta['active-vault'];
  if (typeof id !== 'string') throw new Error('no active vault');
  return id;
}

/** Adds the entries to the active vault in one write. */
export async function addEntries(runner: CommandRunner, entries: readonly EntryData[]): Promise<void> {
  const caller = callerOf(runner);
  const vaultId = await activeVaultId(runner.dataDir);
  const crypto = cmdCrypto(caller);
  const storage = cmdStorage(caller, vaultId);
  const clock = new HybridClock('e2e-seed');
  const engine = createVaultEngine({
    crypto,
    storage,
    autofill: cmdAutofill(caller),
    readDecodedBlob: async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) }),
    clock: () => clock,
  });
  const { state } = await openEntriesPayload(crypto, await engine.readEntriesPayload());
  await engine.importMany(state, entries);
}
