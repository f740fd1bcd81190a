// The KDBX road of the KeePass import: the database opened natively, its entries mapped like the XML export's,
// and the native error codes turned into messages.
import { t } from '@lingui/core/macro';
import { createPacer } from '../../../core/scheduling/slices';
import type { PlainEntry } from '../../../core/vault/entry-schema';
import { convertKeepassEntry } from './keepass';
import {
  buildImportResult,
  passkeyConversionWarning,
  type ImportCrypto,
  type ImportResult,
  type PasskeyStats,
} from './result';

export interface KdbxOutEntry {
  strings: { key: string; value: string; protected: boolean }[];
}

export interface KdbxOpener extends ImportCrypto {
  openKdbx(args: { fileB64: string; password: string; keyfileB64?: string }): Promise<KdbxOutEntry[]>;
}

export async function importKdbxEntries(list: readonly KdbxOutEntry[], crypto: ImportCrypto): Promise<ImportResult> {
  const startTime = Date.now();
  const warnings: string[] = [];
  const stats: PasskeyStats = { converted: 0, failed: 0 };
  const entries: PlainEntry[] = [];
  // A database of thousands of entries is read in slices: the window keeps painting meanwhile.
  const pause = createPacer();
  for (const e of list) {
    await pause();
    const strings = e.strings.map((s) => ({ key: s.key, value: s.value, hidden: s.protected }));
    entries.push(await convertKeepassEntry(strings, crypto, startTime, warnings, stats));
  }
  const warning = passkeyConversionWarning(stats, 'database');
  if (warning) warnings.push(warning);
  return buildImportResult(entries, 0, warnings);
}

export function kdbxErrorMessage(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  if (text.includes('KDBX_WRONG_CREDENTIAL')) return t`Wrong master password or key file.`;
  if (text.includes('KDBX_UNSUPPORTED_VERSION'))
    return t`Only KeePass KDBX4 databases are supported. Re-save it as KDBX4, or export to XML.`;
  if (text.includes('KDBX_UNSUPPORTED_CIPHER'))
    return t`This database uses an unsupported cipher (only AES-256 and ChaCha20 are supported).`;
  if (text.includes('KDBX_UNSUPPORTED_KDF'))
    return t`This database uses an unsupported key-derivation function. Re-save it with Argon2 in KeePass.`;
  const costs = /KDBX_KDF_TOO_EXPENSIVE:(\d+)KiB\/(\d+)/.exec(text);
  if (costs) {
    const memory = costs[1]!;
    const rounds = costs[2]!;
    return t`This database's key-derivation settings (${memory} KiB of memory over ${rounds} rounds) are heavier than Corvane will attempt. Lower them in KeePassXC's database settings and save it again.`;
  }
  if (text.includes('KDBX_KDF_TOO_EXPENSIVE'))
    return t`This database's key-derivation settings are heavier than Corvane will attempt. Lower the Argon2 memory or rounds in KeePassXC and save it again.`;
  if (text.includes('KDBX_UNSUPPORTED_STREAM')) return t`This database uses an unsupported inner cipher.`;
  if (text.includes('KDBX_NOT_KEEPASS')) return t`This doesn't look like a KeePass .kdbx file.`;
  if (text.includes('KDBX_CORRUPT')) return t`This .kdbx file appears to be damaged.`;
  return t`Couldn't open this database.`;
}

/** Opens the database with its credentials and imports its entries; any failure is thrown with its message. */
export async function openKdbxImport(
  crypto: KdbxOpener,
  fileB64: string,
  password: string,
  keyfileB64: string | undefined,
): Promise<ImportResult> {
  try {
    const list = await crypto.openKdbx({ fileB64, password, ...(keyfileB64 ? { keyfileB64 } : {}) });
    return await importKdbxEntries(list, crypto);
  } catch (e) {
    throw new Error(kdbxErrorMessage(e));
  }
}
