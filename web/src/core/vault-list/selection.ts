// Selection mode of the list: a set of entry ids that outlives filter changes, and the figures its bar, its actions
// and its dialogs show.
import { collectTags, normalizeTags, tagKey, type VaultEntry } from '../vault/entry-schema';

/** Drops ids of entries that are gone; the same set when none is. */
export function pruneSelection(selected: ReadonlySet<string>, entries: readonly { id: string }[]): ReadonlySet<string> {
  const present = new Set(entries.map((e) => e.id));
  for (const id of selected) if (!present.has(id)) return new Set([...selected].filter((i) => present.has(i)));
  return selected;
}

export function hiddenCount(selected: ReadonlySet<string>, shown: readonly { id: string }[]): number {
  // Nothing selected, the usual case on every keystroke: no set of every shown id.
  if (selected.size === 0) return 0;
  const visible = new Set(shown.map((r) => r.id));
  let hidden = 0;
  for (const id of selected) if (!visible.has(id)) hidden++;
  return hidden;
}

export function allVisibleSelected(selected: ReadonlySet<string>, shown: readonly { id: string }[]): boolean {
  return shown.length > 0 && shown.every((r) => selected.has(r.id));
}

/** "Select all": every shown row joins; ids hidden by the filter stay. */
export function selectAllShown(selected: ReadonlySet<string>, shown: readonly { id: string }[]): ReadonlySet<string> {
  return new Set([...selected, ...shown.map((r) => r.id)]);
}

export function selectedEntries(entries: readonly VaultEntry[], selected: ReadonlySet<string>): VaultEntry[] {
  return entries.filter((e) => selected.has(e.id));
}

const hasTags = (e: VaultEntry) => Array.isArray(e.tags) && e.tags.length > 0;
const isArchived = (e: VaultEntry) => e.archivedAt !== undefined;

export const BULK_ACTION_IDS = ['export', 'add-tag', 'remove-tag', 'archive', 'restore', 'delete'] as const;
export type BulkActionId = (typeof BULK_ACTION_IDS)[number];

/** Whether an action applies to the selected entries (besides at least one being selected). */
export const BULK_ENABLED = {
  export: () => true,
  'add-tag': () => true,
  'remove-tag': (entries) => entries.some(hasTags),
  archive: (entries) => entries.some((e) => !isArchived(e)),
  restore: (entries) => entries.some(isArchived),
  delete: () => true,
} as const satisfies Record<BulkActionId, (entries: readonly VaultEntry[]) => boolean>;

/** How many entries an archive (or restore) changes: those not yet in that state. */
export function movingCount(entries: readonly VaultEntry[], archive: boolean): number {
  return entries.filter((e) => isArchived(e) !== archive).length;
}

export function passkeyCount(entries: readonly VaultEntry[]): number {
  let n = 0;
  for (const e of entries) if (e.type === 'login' && Array.isArray(e.passkeys)) n += e.passkeys.length;
  return n;
}

export type TagMode = 'add' | 'remove';

/** The tag a typed text stands for; none when it normalises to nothing. */
export function tagCandidate(text: string): string | undefined {
  return normalizeTags([text])?.[0];
}

export function tagDialogSuggestions(
  mode: TagMode,
  vaultEntries: readonly VaultEntry[],
  selected: readonly VaultEntry[],
  text: string,
): string[] {
  const prefix = tagKey(text);
  return collectTags(mode === 'add' ? vaultEntries : selected)
    .filter((tag) => tagKey(tag).startsWith(prefix))
    .slice(0, 8);
}

/** Entries the change would touch: without the tag when adding, with it when removing. */
export function affectedCount(mode: TagMode, selected: readonly VaultEntry[], candidate: string | undefined): number {
  if (candidate === undefined) return 0;
  const key = tagKey(candidate);
  const carries = (e: VaultEntry) => Array.isArray(e.tags) && e.tags.some((tag) => tagKey(tag) === key);
  return selected.filter((e) => (mode === 'add' ? !carries(e) : carries(e))).length;
}
