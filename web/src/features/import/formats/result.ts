// What every importer returns and shares: the result and its builder, imported custom fields, the passkey
// conversion tally and the removal of entries the vault already holds.
import { t } from '@lingui/core/macro';
import { runWhole, type Steps } from '../../../core/scheduling/slices';
import { entryFitsSchema, type CustomField, type EntryType, type PlainEntry } from '../../../core/vault/entry-schema';

export interface ImportResult {
  imported: PlainEntry[];
  byType: Partial<Record<EntryType, number>>;
  skipped: number;
  warnings: string[];
}

/** The only crypto an importer gets: turning a PKCS#8 key into the vault's passkey key fields. */
export interface ImportCrypto {
  passkeyImportPkcs8(pkcs8B64: string): Promise<{ privateKey: string; publicKeyCose: string; alg: number }>;
}

export type PasskeyKey = Awaited<ReturnType<ImportCrypto['passkeyImportPkcs8']>>;

/** The converted key, or undefined when the conversion fails or answers an empty key. */
export async function convertPasskeyKey(crypto: ImportCrypto, pkcs8B64: string): Promise<PasskeyKey | undefined> {
  try {
    const key = await crypto.passkeyImportPkcs8(pkcs8B64);
    return key.privateKey && key.publicKeyCose ? key : undefined;
  } catch {
    return undefined;
  }
}

export interface PasskeyStats {
  converted: number;
  failed: number;
}

export interface ImportedField {
  key: string;
  value: string;
  hidden: boolean;
}

export function countByType(entries: readonly PlainEntry[]): Partial<Record<EntryType, number>> {
  const counts: Partial<Record<EntryType, number>> = {};
  for (const entry of entries) counts[entry.type] = (counts[entry.type] ?? 0) + 1;
  return counts;
}

/** Keeps the entries that fit the plain entry shape; the others are counted as skipped with one warning. */
export function buildImportResult(entries: readonly unknown[], skipped: number, warnings: string[]): ImportResult {
  const imported = entries.filter((e): e is PlainEntry => entryFitsSchema(e));
  const dropped = entries.length - imported.length;
  const allWarnings = [...warnings];
  if (dropped > 0) allWarnings.push(t`${dropped} item(s) had an unexpected shape and were skipped.`);
  return { imported, byType: countByType(imported), skipped: skipped + dropped, warnings: allWarnings };
}

/** Pairs without a key or a value are dropped; `hidden` is kept only when true; none left means absent. */
export function importCustomFields(fields: readonly ImportedField[]): CustomField[] | undefined {
  const out: CustomField[] = [];
  for (const f of fields) {
    if (f.key === '' || f.value === '') continue;
    out.push(f.hidden ? { key: f.key, value: f.value, hidden: true } : { key: f.key, value: f.value });
  }
  return out.length ? out : undefined;
}

export type PasskeyNoun = 'export' | 'database';

export function passkeyConversionWarning(stats: PasskeyStats, noun: PasskeyNoun): string | undefined {
  if (stats.failed === 0 || stats.converted > 0) return undefined;
  return noun === 'export'
    ? t`No passkey could be converted, which usually means the app's crypto module is out of date rather than a problem with your export.`
    : t`No passkey could be converted, which usually means the app's crypto module is out of date rather than a problem with your database.`;
}

const IGNORED_KEYS = new Set(['id', 'createdAt', 'updatedAt', 'lastUsedAt', 'archivedAt', 'tags', 'breach']);

/** JSON with sorted keys at every depth, without the bookkeeping keys and absent values. */
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map((v) => (v === undefined ? 'null' : canonical(v))).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const keys = Object.keys(value)
      .filter((k) => !IGNORED_KEYS.has(k) && (value as Record<string, unknown>)[k] !== undefined)
      .sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonical((value as Record<string, unknown>)[k])}`).join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

export interface Deduped {
  fresh: PlainEntry[];
  duplicates: number;
}

/** Drops incoming entries equal to an existing one or to an earlier incoming one. */
export function dedupeImports(existing: readonly object[], incoming: readonly PlainEntry[]): Deduped {
  return runWhole(dedupeImportSteps(existing, incoming));
}

/** `dedupeImports` as steps, one per entry, for a screen that runs it in slices. */
export function* dedupeImportSteps(existing: readonly object[], incoming: readonly PlainEntry[]): Steps<Deduped> {
  const seen = new Set<string>();
  for (const entry of existing) {
    seen.add(canonical(entry));
    yield;
  }
  const fresh: PlainEntry[] = [];
  let duplicates = 0;
  for (const entry of incoming) {
    const key = canonical(entry);
    if (seen.has(key)) duplicates++;
    else {
      seen.add(key);
      fresh.push(entry);
    }
    yield;
  }
  return { fresh, duplicates };
}
