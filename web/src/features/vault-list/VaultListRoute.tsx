// The home screen of an unlocked vault: search, filters, overview, the virtualised rows, and selection mode.
import { useLingui } from '@lingui/react/macro';
import { useNavigate, useSearch } from '@tanstack/react-router';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useToast } from '../../components/ToastProvider';
import { Button } from '../../components/Button';
import { joinClassNames } from '../../components/classNames';
import { ChevronDownIcon, ListCheckIcon } from '../../components/icons';
import { Spinner } from '../../components/Spinner';
import { currentTotp, parseTotp } from '../../core/otp/totp';
import { filterVaultRows } from '../../core/vault-list/filter';
import { overviewCounts } from '../../core/vault-list/overview';
import { readVaultListParams, type VaultListParams } from '../../core/vault-list/params';
import { toVaultListRow, type CopyItem, type VaultListRow } from '../../core/vault-list/rows';
import {
  allVisibleSelected,
  hiddenCount,
  pruneSelection,
  selectAllShown,
  selectedEntries,
  type BulkActionId,
} from '../../core/vault-list/selection';
import { collectTags } from '../../core/vault/entry-schema';
import { usePlatform } from '../../platform/PlatformProvider';
import { usePrefs } from '../../session/PrefsProvider';
import { useVault } from '../../session/VaultProvider';
import { ListFilters } from './list-filters';
import { SearchToolbar } from './search-toolbar';
import { BULK_ACTIONS, SelectionBar } from './selection-bar';
import { VaultListItem } from './vault-list-item';

const COPIED_MS = 1_500;
const NO_IDS: ReadonlySet<string> = new Set();

export function VaultListRoute() {
  const { t, i18n } = useLingui();
  const platform = usePlatform();
  const toast = useToast();
  const vault = useVault();
  const { prefs, update } = usePrefs();
  const navigate = useNavigate();
  const search = useSearch({ from: '/_app/vault' });
  const params = useMemo(() => readVaultListParams(search), [search]);
  const { entries, ready, touchEntry, deleteEntry } = vault;
  const breach = prefs.breachCheckEnabled;

  const setParams = useCallback(
    (change: Partial<VaultListParams>) =>
      void navigate({
        to: '/vault',
        search: (prev) => {
          const next: Record<string, unknown> = { ...prev, ...change };
          // Defaults stay out of the address.
          if (next.q === '') delete next.q;
          if (next.type === 'all') delete next.type;
          if (next.sort === 'name-asc') delete next.sort;
          if (next.archived === false) delete next.archived;
          return next;
        },
        replace: true,
      }),
    [navigate],
  );

  const locale = i18n.locale;
  // The secondary texts and copy labels are in the active language.
  const rows = useMemo(() => entries.map((e) => toVaultListRow(e, breach)), [entries, breach, locale]);
  const tags = useMemo(() => collectTags(entries), [entries]);
  const matchedIds = useCurrentTabMatches(entries);
  const shown = useMemo(() => filterVaultRows(rows, params, matchedIds), [rows, params, matchedIds]);
  const archivedCount = useMemo(() => rows.filter((r) => r.archived).length, [rows]);
  const counts = useMemo(() => overviewCounts(rows), [rows]);

  // Selection mode.
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(NO_IDS);
  const [dialog, setDialog] = useState<BulkActionId | null>(null);
  useEffect(() => setSelected((s) => pruneSelection(s, rows)), [rows]);
  const chosen = useMemo(() => selectedEntries(entries, selected), [entries, selected]);
  const chosenIds = useMemo(() => chosen.map((e) => e.id), [chosen]);
  const hidden = useMemo(() => hiddenCount(selected, shown), [selected, shown]);
  const allShownSelected = allVisibleSelected(selected, shown);
  const actions = useMemo(() => BULK_ACTIONS.filter((a) => a.isAvailable?.(platform) ?? true), [platform]);
  const toggle = useCallback(
    (id: string) =>
      setSelected((s) => {
        const next = new Set(s);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );

  // Copy feedback: one row and label at a time.
  const [copied, setCopied] = useState<{ id: string; label: string } | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);
  const copy = useCallback(
    async (row: VaultListRow, item: CopyItem) => {
      const { label } = item;
      try {
        let value: string;
        if ('totpKey' in item) {
          const parsed = parseTotp(item.totpKey);
          if (!parsed) throw new Error('the one-time key no longer parses');
          value = currentTotp(parsed.generator).code;
        } else value = item.value;
        await platform.clipboard.copy(value);
      } catch {
        toast.show({ message: t`Couldn't copy ${label}.`, variant: 'error' });
        return;
      }
      clearTimeout(copiedTimer.current);
      setCopied({ id: row.id, label });
      copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
      touchEntry(row.id).catch((e: unknown) => console.error('[vault] could not mark the entry as used:', e));
    },
    [platform, toast, t, touchEntry],
  );
  const remove = useCallback(
    async (id: string) => {
      try {
        await deleteEntry(id);
      } catch (e) {
        toast.show({
          message: t`Couldn't delete this entry. ${e instanceof Error ? e.message : String(e)}`,
          variant: 'error',
        });
      }
    },
    [deleteEntry, toast, t],
  );
  const open = useCallback(
    (id: string) => void navigate({ to: '/vault/$entryId', params: { entryId: id } }),
    [navigate],
  );
  const edit = useCallback(
    (id: string) => void navigate({ to: '/vault/$entryId/edit', params: { entryId: id } }),
    [navigate],
  );

  if (!ready)
    return (
      <main className="flex flex-1 flex-col items-center justify-center gap-3 text-muted-foreground">
        <Spinner className="h-6 w-6" />
        <p className="text-sm">{t`Opening…`}</p>
      </main>
    );

  const count = shown.length;
  const Dialog = dialog ? BULK_ACTIONS.find((a) => a.id === dialog)?.Dialog : undefined;

  return (
    <main className="mx-auto flex h-[calc(100vh-3rem)] w-full max-w-3xl flex-col gap-3 px-3 pt-3 sm:px-4">
      <SearchToolbar query={params.q} tags={tags} onQuery={(q) => setParams({ q })} />
      <ListFilters
        type={params.type}
        sort={params.sort}
        archived={params.archived}
        archivedCount={archivedCount}
        onChange={setParams}
      />
      <section>
        <button
          type="button"
          aria-expanded={!prefs.statsCollapsed}
          onClick={() => void update('statsCollapsed', !prefs.statsCollapsed).catch(() => {})}
          className="flex items-center gap-1 text-xs font-medium tracking-wide text-muted-foreground uppercase hover:text-foreground"
        >
          {t`Overview`}
          <ChevronDownIcon
            className={joinClassNames('h-3.5 w-3.5 transition-transform', prefs.statsCollapsed && '-rotate-90')}
          />
        </button>
        {prefs.statsCollapsed ? null : (
          <div className="mt-2 grid grid-cols-3 gap-2">
            <Tile label={t`Total Items`} value={counts.total} />
            <Tile label={t`At Risk`} value={counts.atRisk} tone={counts.atRisk > 0 ? 'text-destructive' : undefined} />
            <Tile label={t`Strong`} value={counts.strong} />
          </div>
        )}
      </section>
      <div className="flex min-h-9 items-center gap-2">
        {selecting ? (
          <div className="flex-1">
            <SelectionBar
              count={selected.size}
              hiddenCount={hidden}
              allVisibleSelected={allShownSelected}
              actions={actions}
              entries={chosen}
              onSelectAll={() => setSelected((s) => selectAllShown(s, shown))}
              onDeselectAll={() => setSelected(NO_IDS)}
              onAction={setDialog}
              onDone={() => {
                setSelecting(false);
                setSelected(NO_IDS);
              }}
            />
          </div>
        ) : (
          <>
            <h2 className="mr-auto text-sm font-semibold">{t`Items (${i18n.number(shown.length)})`}</h2>
            <Button size="sm" variant="ghost" disabled={count === 0} onClick={() => setSelecting(true)}>
              <ListCheckIcon />
              {t`Select items`}
            </Button>
          </>
        )}
      </div>
      {count === 0 ? (
        <EmptyState archived={params.archived} archivedCount={archivedCount} total={entries.length} />
      ) : (
        <VirtualRows
          rows={shown}
          matchedIds={matchedIds}
          selecting={selecting}
          selected={selected}
          copied={copied}
          onOpen={open}
          onEdit={edit}
          onToggle={toggle}
          onCopy={copy}
          onDelete={remove}
        />
      )}
      {Dialog ? (
        <Dialog
          open
          onClose={() => setDialog(null)}
          onDone={() => {
            setDialog(null);
            setSelected(NO_IDS);
          }}
          ids={chosenIds}
          entries={chosen}
          hiddenCount={hidden}
        />
      ) : null}
    </main>
  );
}

function EmptyState({ archived, archivedCount, total }: { archived: boolean; archivedCount: number; total: number }) {
  const { t } = useLingui();
  let text: string;
  if (archived)
    text =
      archivedCount === 0
        ? t`Nothing is archived. Archived items are kept here, out of autofill.`
        : t`No archived items found matching your search.`;
  else text = total === 0 ? t`Your vault is empty. Add your first item.` : t`No items found matching your search.`;
  return <p className="px-2 py-8 text-center text-sm text-muted-foreground">{text}</p>;
}

function Tile({ label, value, tone }: { label: string; value: number; tone?: string | undefined }) {
  return (
    <div className="rounded-lg border border-border bg-card px-3 py-2">
      <div className={joinClassNames('text-lg font-semibold', tone)}>{value}</div>
      <div className="truncate text-xs text-muted-foreground">{label}</div>
    </div>
  );
}

/** Ids of the logins that match the browser's current tab; answers for older entries are dropped. */
function useCurrentTabMatches(entries: ReturnType<typeof useVault>['entries']): ReadonlySet<string> {
  const { shell } = usePlatform();
  const [matched, setMatched] = useState<ReadonlySet<string>>(NO_IDS);
  useEffect(() => {
    const logins = entries.flatMap((e) =>
      e.type === 'login' && e.archivedAt === undefined
        ? [{ id: e.id, urls: e.urls, subdomainMatch: e.subdomainMatch }]
        : [],
    );
    if (logins.length === 0) {
      setMatched((m) => (m.size === 0 ? m : NO_IDS));
      return;
    }
    let current = true;
    shell.matchCurrentTab(logins).then(
      (ids) => {
        if (!current) return;
        const next = new Set(ids.filter((id): id is string => typeof id === 'string'));
        setMatched((m) => (m.size === next.size && [...next].every((id) => m.has(id)) ? m : next));
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [entries, shell]);
  return matched;
}

interface VirtualRowsProps {
  rows: readonly VaultListRow[];
  matchedIds: ReadonlySet<string>;
  selecting: boolean;
  selected: ReadonlySet<string>;
  copied: { id: string; label: string } | null;
  onOpen(id: string): void;
  onEdit(id: string): void;
  onToggle(id: string): void;
  onCopy(row: VaultListRow, item: CopyItem): Promise<void>;
  onDelete(id: string): Promise<void>;
}

function VirtualRows({ rows, matchedIds, selecting, selected, copied, ...handlers }: VirtualRowsProps) {
  const { t } = useLingui();
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 60,
    overscan: 8,
    getItemKey: (index) => rows[index]!.id,
  });
  return (
    <div ref={scroller} className="-mx-1 min-h-0 flex-1 overflow-y-auto px-1 pb-3">
      <ul aria-label={t`Items`} className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index]!;
          return (
            <li
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="absolute top-0 left-0 w-full py-0.5"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <VaultListItem
                row={row}
                matched={matchedIds.has(row.id)}
                selecting={selecting}
                selected={selected.has(row.id)}
                copied={copied?.id === row.id ? copied.label : undefined}
                {...handlers}
              />
            </li>
          );
        })}
      </ul>
    </div>
  );
}
