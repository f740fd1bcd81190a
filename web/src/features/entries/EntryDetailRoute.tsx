// One entry at /vault/$entryId: its fields by type with reveal and copy, its times, and edit, archive or restore,
// and delete. Opening a login also keeps its breach record fresh.
import { useLingui } from '@lingui/react/macro';
import { useNavigate, useParams } from '@tanstack/react-router';
import { useCallback, useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { CustomFieldsView } from '../../components/custom-fields/custom-fields-view';
import { formatDateTime } from '../../components/dates';
import {
  AlertIcon,
  ArchiveIcon,
  CardIcon,
  KeyIcon,
  NoteIcon,
  PencilIcon,
  RestoreIcon,
  TerminalIcon,
  TrashIcon,
} from '../../components/icons';
import { lastFourDigits } from '../../core/entries/masks';
import { displayName } from '../../core/vault-list/rows';
import type { EntryType, VaultEntry } from '../../core/vault';
import { usePrefs } from '../../session/PrefsProvider';
import { TagChips } from '../../components/tags/tag-chips';
import { detectCardBrand } from '../../core/cards/card-brand';
import { useVaultActions, useVaultState } from '../../session/VaultProvider';
import { CardFields, LoginFields, NoteFields, SshKeyFields, type Reveal } from './entry-detail-fields';
import { useBreachRecheck } from './use-breach-recheck';
import { useEntryCopy } from './use-entry-copy';

export function EntryDetailRoute() {
  const { entryId } = useParams({ from: '/_app/vault/$entryId' });
  const entry = useVaultState().entries.find((e) => e.id === entryId);
  // Nothing while the entry is missing, such as between a delete and the navigation after it.
  if (!entry) return null;
  return <EntryDetail key={entry.id} entry={entry} />;
}

const TYPE_ICONS: Record<EntryType, (props: { className?: string }) => ReactNode> = {
  login: KeyIcon,
  card: CardIcon,
  note: NoteIcon,
  'ssh-key': TerminalIcon,
};

function subtitleOf(entry: VaultEntry): string | undefined {
  switch (entry.type) {
    case 'login':
      return entry.urls[0] || undefined;
    case 'card': {
      const brand = entry.brand || detectCardBrand(entry.number);
      const last = lastFourDigits(entry.number);
      const parts = [brand, last ? `•••• ${last}` : undefined].filter(Boolean);
      return parts.length ? parts.join(' ') : undefined;
    }
    case 'ssh-key':
      return entry.keyType || undefined;
    case 'note':
      return undefined;
  }
}

function EntryDetail({ entry }: { entry: VaultEntry }) {
  const { t } = useLingui();
  const navigate = useNavigate();
  const { prefs } = usePrefs();
  const { deleteEntry, setEntriesArchived } = useVaultActions();
  const target = useEntryCopy(entry.id);
  useBreachRecheck(entry);

  const [shown, setShown] = useState<ReadonlySet<string>>(() => new Set());
  const reveal = useCallback<Reveal>(
    (key, showLabel, hideLabel) => ({
      shown: shown.has(key),
      showLabel,
      hideLabel,
      onToggle: () =>
        setShown((held) => {
          const next = new Set(held);
          if (!next.delete(key)) next.add(key);
          return next;
        }),
    }),
    [shown],
  );

  const [archiving, setArchiving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const archived = entry.archivedAt !== undefined;
  // With the breach check off a stored record is kept but not shown.
  const leaked = entry.type === 'login' && prefs.breachCheckEnabled && entry.breach?.leaked === true;

  const toggleArchived = () => {
    setArchiving(true);
    setEntriesArchived([entry.id], !archived)
      .catch((e: unknown) => console.warn('[vault] archive failed:', e))
      .finally(() => setArchiving(false));
  };
  const confirmDelete = () => {
    setDeleting(true);
    deleteEntry(entry.id).then(
      () => void navigate({ to: '/vault' }),
      (e: unknown) => {
        console.warn('[vault] delete failed:', e);
        setDeleting(false);
      },
    );
  };
  const showTag = (tag: string) => void navigate({ to: '/vault', search: { q: `#${tag}` } });

  const initials = entry.type === 'login' ? [...entry.name].slice(0, 2).join('').toLocaleUpperCase() : '';
  const TypeIcon = TYPE_ICONS[entry.type] ?? KeyIcon;
  const subtitle = subtitleOf(entry);
  const times = [
    entry.createdAt !== undefined ? t`Created ${formatDateTime(entry.createdAt)}` : undefined,
    entry.updatedAt !== undefined ? t`Updated ${formatDateTime(entry.updatedAt)}` : undefined,
    archived ? t`Archived ${formatDateTime(entry.archivedAt!)}` : undefined,
  ].filter((part): part is string => part !== undefined);
  const showTimes = entry.createdAt !== undefined || entry.updatedAt !== undefined;

  return (
    <main className="mx-auto flex w-full max-w-2xl flex-1 flex-col gap-3 p-4">
      {archived ? (
        <div role="status" className="flex gap-2 rounded-lg border border-border bg-muted px-3 py-2 text-sm">
          <ArchiveIcon className="mt-0.5 text-muted-foreground" />
          <div>
            <p className="font-medium text-foreground">{t`Archived`}</p>
            <p className="text-muted-foreground">
              {t`Kept in your vault, but hidden from the list and never offered for autofill.`}
            </p>
          </div>
        </div>
      ) : null}
      {leaked ? (
        <div
          role="alert"
          className="flex gap-2 rounded-lg border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm"
        >
          <AlertIcon className="mt-0.5 text-destructive" />
          <div>
            <p className="font-medium text-destructive">{t`This password appeared in a known data breach.`}</p>
            <p className="text-foreground">{t`Change it on the site to keep your account safe.`}</p>
          </div>
        </div>
      ) : null}

      <section className="overflow-hidden rounded-xl border border-border bg-card">
        <div className="flex items-center gap-3 border-b border-border px-4 py-3">
          <div
            aria-hidden="true"
            className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg border border-border bg-muted text-sm font-semibold text-foreground"
          >
            {initials ? initials : <TypeIcon className="h-5 w-5" />}
          </div>
          <div className="min-w-0 flex-1">
            <h1 className="truncate text-base font-semibold text-foreground">{displayName(entry.name)}</h1>
            {subtitle ? <p className="truncate text-sm text-muted-foreground">{subtitle}</p> : null}
          </div>
          <div className="flex shrink-0 items-center">
            <Button
              variant="ghost"
              size="icon"
              aria-label={t`Edit entry`}
              title={t`Edit`}
              onClick={() => void navigate({ to: '/vault/$entryId/edit', params: { entryId: entry.id } })}
            >
              <PencilIcon />
            </Button>
            <Button
              variant="ghost"
              size="icon"
              aria-label={archived ? t`Restore entry` : t`Archive entry`}
              title={archived ? t`Restore` : t`Archive`}
              disabled={archiving}
              onClick={toggleArchived}
            >
              {archived ? <RestoreIcon /> : <ArchiveIcon />}
            </Button>
            <Button
              variant="ghost"
              size="icon"
              aria-label={t`Delete entry`}
              title={t`Delete`}
              onClick={() => setConfirming(true)}
              className="hover:text-destructive"
            >
              <TrashIcon />
            </Button>
          </div>
        </div>
        <div className="divide-y divide-border">
          {entry.type === 'login' ? <LoginFields entry={entry} target={target} reveal={reveal} /> : null}
          {entry.type === 'card' ? <CardFields entry={entry} target={target} reveal={reveal} /> : null}
          {entry.type === 'note' ? <NoteFields entry={entry} /> : null}
          {entry.type === 'ssh-key' ? <SshKeyFields entry={entry} target={target} reveal={reveal} /> : null}
          {entry.customFields?.length ? <CustomFieldsView fields={entry.customFields} target={target} /> : null}
          {entry.tags?.length ? (
            <div className="px-4 py-2.5">
              <TagChips tags={entry.tags} onSelect={showTag} />
            </div>
          ) : null}
        </div>
      </section>

      {showTimes ? <p className="px-1 text-xs text-muted-foreground">{times.join(' · ')}</p> : null}

      {confirming ? (
        <div className="flex flex-wrap items-center gap-2 rounded-lg border border-destructive/40 bg-card px-3 py-2">
          <p className="min-w-0 flex-1 text-sm text-foreground">{t`Delete this entry permanently?`}</p>
          <Button size="sm" disabled={deleting} onClick={() => setConfirming(false)}>
            {t`Cancel`}
          </Button>
          <Button size="sm" variant="destructive" disabled={deleting} onClick={confirmDelete}>
            {deleting ? t`Deleting…` : t`Delete`}
          </Button>
        </div>
      ) : null}
    </main>
  );
}
