// A vault with entries for the browser tests, made by the pages' own vault code over the page's runner (the real
// dispatcher: real key derivation, sealing and files), then locked, so a test starts at the unlock screen.
import {
  buildPasswordSlot,
  sealNewVault,
  type EncryptedPayload,
  type EntriesPayload,
  type MasterEncrypted,
  type PasswordSlotBlob,
  type PlainEntry,
  type WrapVekPasswordArgs,
} from '../src/core/vault';
import type { CommandRunner } from './host';

async function call<T>(runner: CommandRunner, cmd: string, args: object = {}): Promise<T> {
  const reply = JSON.parse(await runner.call(cmd, JSON.stringify(args), 'main')) as { ok?: T; error?: string };
  if (reply.error !== undefined) throw new Error(`${cmd}: ${reply.error}`);
  return reply.ok as T;
}

export interface SeedOptions {
  password: string;
  /** Entries in order; the first gets the id "entry-1", and so on. */
  entries: PlainEntry[];
  /** Meta values such as device preferences ("pref.breachCheckEnabled"). */
  meta?: Record<string, unknown>;
  /** A second seed with another id adds a vault to the registry and makes it the active one. */
  vaultId?: string;
  label?: string;
}

/** Writes the vault, registers it as the only and active vault and stores `meta`; answers the entry ids. */
export async function seedVault(
  runner: CommandRunner,
  { password, entries, meta = {}, vaultId = 'vault-e2e', label = '' }: SeedOptions,
) {
  const crypto = {
    generateSalt: () => call<string>(runner, 'crypto_generate_salt'),
    generateSlotId: () => call<string>(runner, 'crypto_generate_slot_id'),
    wrapVekPassword: (args: WrapVekPasswordArgs) => call<PasswordSlotBlob>(runner, 'crypto_wrap_vek_password', args),
    encryptWithVek: (plaintext: string) => call<MasterEncrypted>(runner, 'crypto_encrypt_with_vek', { plaintext }),
  };
  await call(runner, 'crypto_generate_vek');
  const slot = await buildPasswordSlot(crypto, password);
  const payload: EntriesPayload = { entries: [], tombstones: [] };
  const ids: string[] = [];
  const wall = Date.now() - 60_000;
  for (const [i, entry] of entries.entries()) {
    const id = `entry-${i + 1}`;
    ids.push(id);
    const sealed = await call<EncryptedPayload>(runner, 'crypto_encrypt_entry', {
      plaintextJson: JSON.stringify(entry),
    });
    payload.entries.push({ id, ...sealed, hlc: { wall: wall + i, counter: 0, node: 'seed' } });
  }
  const bytes = await sealNewVault(crypto, [slot], payload);
  await call(runner, 'storage_write_vault', { blob: Array.from(bytes), vaultId });
  await call(runner, 'crypto_lock');
  const held = await call<{ vaults?: unknown[] } | null>(runner, 'storage_get_meta', { key: 'vault.registry' });
  await call(runner, 'storage_set_meta', {
    key: 'vault.registry',
    value: { vaults: [...(held?.vaults ?? []), { id: vaultId, label, createdAt: wall }] },
  });
  await call(runner, 'storage_set_meta', { key: 'active-vault', value: vaultId });
  for (const [key, value] of Object.entries(meta)) await call(runner, 'storage_set_meta', { key, value });
  return ids;
}
