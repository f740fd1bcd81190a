// The list's row models, kept per entry: an edit builds the row of the entry it changed, and the first build of a
// large vault runs in slices between which the page paints and takes input, instead of one long task.
import { useEffect, useMemo, useState } from 'react';
import { toVaultListRow, type VaultListRow } from '../../core/vault-list/rows';
import type { VaultEntry } from '../../core/vault/entry-schema';

const SLICE = 1_000;

// By entry object: the session replaces an entry's object when it changes. Held weakly, so nothing outlives a lock.
const built = new WeakMap<VaultEntry, { breach: boolean; locale: string; row: VaultListRow }>();

function cached(entry: VaultEntry, breach: boolean, locale: string): VaultListRow | undefined {
  const hit = built.get(entry);
  return hit && hit.breach === breach && hit.locale === locale ? hit.row : undefined;
}

function build(entry: VaultEntry, breach: boolean, locale: string): VaultListRow {
  const row = toVaultListRow(entry, breach);
  built.set(entry, { breach, locale, row });
  return row;
}

function missing(entries: readonly VaultEntry[], breach: boolean, locale: string): number {
  let n = 0;
  for (const e of entries) if (!cached(e, breach, locale)) n++;
  return n;
}

/** The rows of `entries`, or undefined while a large first build is still running in slices. */
export function useListRows(
  entries: readonly VaultEntry[],
  breach: boolean,
  locale: string,
): readonly VaultListRow[] | undefined {
  const [round, setRound] = useState(0);
  const rows = useMemo(
    () =>
      missing(entries, breach, locale) > SLICE
        ? undefined
        : entries.map((e) => cached(e, breach, locale) ?? build(e, breach, locale)),
    // `round` asks again once the slices are built.
    [entries, breach, locale, round],
  );
  useEffect(() => {
    if (rows !== undefined) return;
    let next = 0;
    let timer: ReturnType<typeof setTimeout>;
    const slice = () => {
      const end = Math.min(entries.length, next + SLICE);
      for (; next < end; next++) {
        const e = entries[next]!;
        if (!cached(e, breach, locale)) build(e, breach, locale);
      }
      if (next < entries.length) timer = setTimeout(slice, 0);
      else setRound((r) => r + 1);
    };
    timer = setTimeout(slice, 0);
    return () => clearTimeout(timer);
  }, [rows, entries, breach, locale]);
  return rows;
}
