// The dialogs of the bulk actions. Each gets the selected ids and entries and the count the filter hides; a dialog
// whose operation completes calls `onDone`, closing without completing calls `onClose`.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useEffect, useId, useMemo, useState } from 'react';
import { ConfirmDialog } from '../../components/confirm-dialog';
import { FilePasswordDialog } from '../../components/file-password-dialog';
import { inputClassName } from '../../components/TextField';
import {
  affectedCount,
  movingCount,
  passkeyCount,
  tagCandidate,
  tagDialogSuggestions,
  type TagMode,
} from '../../core/vault-list/selection';
import type { VaultEntry } from '../../core/vault/entry-schema';
import { usePlatform } from '../../platform/PlatformProvider';
import { sealSelectionFile } from '../../session/export';
import { useVault } from '../../session/VaultProvider';

export interface BulkDialogProps {
  open: boolean;
  onClose(): void;
  onDone(): void;
  ids: readonly string[];
  entries: readonly VaultEntry[];
  hiddenCount: number;
}

const hiddenLine = (hiddenCount: number) =>
  plural(hiddenCount, {
    one: '# of them is hidden by the current filter.',
    other: '# of them are hidden by the current filter.',
  });

export function ArchiveDialog({ open, onClose, onDone, ids, entries }: BulkDialogProps) {
  const { t } = useLingui();
  const { setEntriesArchived } = useVault();
  const moving = movingCount(entries, true);
  return (
    <ConfirmDialog
      open={open}
      onClose={onClose}
      title={plural(moving, { one: 'Archive # entry?', other: 'Archive # entries?' })}
      confirmLabel={t`Archive`}
      busyLabel={t`Archiving…`}
      onConfirm={async () => {
        await setEntriesArchived(ids, true);
        onDone();
      }}
    >
      <p>{t`They stay in your vault and in exports, but leave the list and are never offered for autofill. You can restore them at any time.`}</p>
    </ConfirmDialog>
  );
}

export function RestoreDialog({ open, onClose, onDone, ids, entries }: BulkDialogProps) {
  const { t } = useLingui();
  const { setEntriesArchived } = useVault();
  const moving = movingCount(entries, false);
  return (
    <ConfirmDialog
      open={open}
      onClose={onClose}
      title={plural(moving, { one: 'Restore # entry?', other: 'Restore # entries?' })}
      confirmLabel={t`Restore`}
      busyLabel={t`Restoring…`}
      onConfirm={async () => {
        await setEntriesArchived(ids, false);
        onDone();
      }}
    >
      <p>{t`They return to the list and become available for autofill again.`}</p>
    </ConfirmDialog>
  );
}

export function DeleteDialog({ open, onClose, onDone, ids, entries, hiddenCount }: BulkDialogProps) {
  const { t } = useLingui();
  const { deleteEntries } = useVault();
  const passkeys = passkeyCount(entries);
  return (
    <ConfirmDialog
      open={open}
      onClose={onClose}
      destructive
      title={plural(ids.length, { one: 'Delete # entry?', other: 'Delete # entries?' })}
      confirmLabel={t`Delete`}
      busyLabel={t`Deleting…`}
      onConfirm={async () => {
        await deleteEntries(ids);
        onDone();
      }}
    >
      <p>{t`This can't be undone, and the deletion syncs to your other devices.`}</p>
      {passkeys > 0 ? (
        <p>
          {plural(passkeys, {
            one: '# passkey is stored on these entries and is deleted with them.',
            other: '# passkeys are stored on these entries and are deleted with them.',
          })}
        </p>
      ) : null}
      {hiddenCount > 0 ? <p>{hiddenLine(hiddenCount)}</p> : null}
    </ConfirmDialog>
  );
}

export function TagDialog({ mode, open, onClose, onDone, ids, entries }: BulkDialogProps & { mode: TagMode }) {
  const { t } = useLingui();
  const vault = useVault();
  const fieldId = useId();
  const [text, setText] = useState('');
  useEffect(() => {
    if (open) setText('');
  }, [open]);
  const candidate = tagCandidate(text);
  const affected = affectedCount(mode, entries, candidate);
  const suggestions = useMemo(
    () => (open ? tagDialogSuggestions(mode, vault.entries, entries, text) : []),
    [open, mode, vault.entries, entries, text],
  );
  const adding = mode === 'add';
  return (
    <ConfirmDialog
      open={open}
      onClose={onClose}
      title={adding ? t`Add a tag` : t`Remove a tag`}
      confirmLabel={
        adding
          ? plural(affected, { one: 'Tag # entry', other: 'Tag # entries' })
          : plural(affected, { one: 'Untag # entry', other: 'Untag # entries' })
      }
      busyLabel={adding ? t`Tagging…` : t`Removing…`}
      onConfirm={async () => {
        if (candidate === undefined) return;
        await vault.setEntriesTags(ids, adding ? { add: [candidate] } : { remove: [candidate] });
        onDone();
      }}
    >
      <label htmlFor={fieldId} className="text-sm text-foreground">
        {adding ? t`Tag` : t`Tag to remove`}
      </label>
      <input
        id={fieldId}
        value={text}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        autoFocus
        onChange={(e) => setText(e.target.value)}
        className={inputClassName(undefined)}
      />
      {suggestions.length > 0 ? (
        <div className="flex flex-wrap gap-1.5">
          {suggestions.map((tag) => (
            <button
              key={tag}
              type="button"
              onClick={() => setText(tag)}
              className="rounded-full border border-border bg-muted px-2.5 py-0.5 text-xs text-foreground hover:bg-card"
            >
              {tag}
            </button>
          ))}
        </div>
      ) : null}
      {candidate !== undefined && affected === 0 ? (
        <p>{adding ? t`Every selected entry already has this tag.` : t`None of the selected entries have this tag.`}</p>
      ) : null}
    </ConfirmDialog>
  );
}

/** "corvane-selection-YYYY-MM-DD.corvane", the date in UTC. */
export function selectionExportName(now: Date): string {
  return `corvane-selection-${now.toISOString().slice(0, 10)}.corvane`;
}

export function ExportDialog({ open, onClose, onDone, entries, hiddenCount }: BulkDialogProps) {
  const { t } = useLingui();
  const platform = usePlatform();
  const count = plural(entries.length, {
    one: '# entry goes into the file, with its passkeys and history.',
    other: '# entries go into the file, with their passkeys and history.',
  });
  return (
    <FilePasswordDialog
      open={open}
      onClose={onClose}
      onDone={onDone}
      title={t`Export selection (.corvane)`}
      description={t`Pick a password for the exported file. It's separate from your master password, and it's the only way to open the file, so we don't keep a copy.`}
      detail={hiddenCount > 0 ? `${count} ${hiddenLine(hiddenCount)}` : count}
      submitLabel={t`Export`}
      busyLabel={t`Exporting…`}
      onSubmit={async (password) => {
        const plain = entries.map(({ id: _id, ...rest }) => rest);
        const bytes = await sealSelectionFile(platform.crypto, plain, password);
        if (typeof platform.shell.exportBytes !== 'function') throw new Error(t`Saving a file isn't available here.`);
        await platform.shell.exportBytes(selectionExportName(new Date()), bytes, 'application/octet-stream');
      }}
    />
  );
}
