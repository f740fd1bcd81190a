// The home screen of an unlocked vault: search, filters, overview, the virtualised rows, and selection mode.
import { useLingui } from '@lingui/react/macro';
import { useNavigate, useRouter, useSearch } from '@tanstack/react-router';
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
} from 'react';
import { useToast } from '../../components/ToastProvider';
import { Button } from '../../components/Button';
import { joinClassNames } from '../../components/classNames';
import { createdEntryHandover } from '../../components/handover';
import { isPrintable, menuKey, useTypeAhead } from '../../components/menu-keys';
import { ChevronDownIcon, ListCheckIcon } from '../../components/icons';
import { Spinner } from '../../components/Spinner';
import { currentTotp, parseTotp } from '../../core/otp/totp';
import { filterVaultRows } from '../../core/vault-list/filter';
import { overviewCounts } from '../../core/vault-list/overview';
import { readVaultListParams, type VaultListParams } from '../../core/vault-list/params';
import type { CopyItem, VaultListRow } from '../../core/vault-list/rows';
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
import { useListRows } from './use-list-rows';
import { useRowSlots, useRowWindow } from './use-row-window';
import { useTypedQuery } from './use-typed-query';
import { VaultListItem } from './vault-list-item';

const COPIED_MS = 1_500;
const NO_IDS: ReadonlySet<string> = new Set();
const NO_ROWS: readonly VaultListRow[] = [];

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
      navigate({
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
  const built = useListRows(entries, breach, locale);
  const rows = built ?? NO_ROWS;
  const tags = useMemo(() => collectTags(entries), [entries]);
  const matchedIds = useCurrentTabMatches(entries);
  const router = useRouter();
  // Typing stopped on the way to another screen (the list stays until that screen is ready): the query is not
  // worth bringing the list back for.
  const writeQuery = useCallback(
    async (change: { q: string }) => {
      if (router.latestLocation.pathname === '/vault') await setParams(change);
    },
    [router, setParams],
  );
  const query = useTypedQuery(params.q, writeQuery);
  // The list follows each key in the same render as the field: filtering the rows still shown costs less than a
  // second render a key would.
  const { type, sort, archived } = params;
  const shown = useMemo(
    () => filterVaultRows(rows, { q: query.value, type, sort, archived }, matchedIds),
    [rows, query.value, type, sort, archived, matchedIds],
  );
  const archivedCount = useMemo(() => rows.filter((r) => r.archived).length, [rows]);
  const counts = useMemo(() => overviewCounts(rows), [rows]);
  // Until the user chooses, the overview folds away once the vault's rows would more than fill the window, so the
  // list, not the tiles, has the room.
  const windowHeight = useWindowHeight();
  const statsCollapsed = prefs.statsCollapsed ?? (rows.length - archivedCount) * ROW_HEIGHT > windowHeight;
  // Back from creating an entry, the new row takes the focus.
  const [knownBefore] = useState(() => createdEntryHandover.take());
  const focusId = useMemo(
    () => (knownBefore ? rows.find((row) => !knownBefore.has(row.id))?.id : undefined),
    [knownBefore, rows],
  );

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
  // The way back from an entry returns to the query as typed.
  const { flush } = query;
  const open = useCallback(
    (id: string) => void flush().then(() => navigate({ to: '/vault/$entryId', params: { entryId: id } })),
    [navigate, flush],
  );
  const edit = useCallback(
    (id: string) => void flush().then(() => navigate({ to: '/vault/$entryId/edit', params: { entryId: id } })),
    [navigate, flush],
  );

  if (!ready || !built)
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
      <SearchToolbar query={query.value} tags={tags} onQuery={query.set} />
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
          aria-expanded={!statsCollapsed}
          onClick={() => void update('statsCollapsed', !statsCollapsed).catch(() => {})}
          className="flex items-center gap-1 text-xs font-medium tracking-wide text-muted-foreground uppercase hover:text-foreground"
        >
          {t`Overview`}
          <ChevronDownIcon
            className={joinClassNames('h-3.5 w-3.5 transition-transform', statsCollapsed && '-rotate-90')}
          />
        </button>
        {statsCollapsed ? null : (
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
          focusId={focusId}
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

const Tile = memo(function Tile({ label, value, tone }: { label: string; value: number; tone?: string | undefined }) {
  return (
    <div className="rounded-lg border border-border bg-card px-3 py-2">
      <div className={joinClassNames('text-lg font-semibold', tone)}>{value}</div>
      <div className="truncate text-xs text-muted-foreground">{label}</div>
    </div>
  );
});

const subscribeResize = (onChange: () => void) => {
  window.addEventListener('resize', onChange);
  return () => window.removeEventListener('resize', onChange);
};
const readWindowHeight = () => window.innerHeight;

function useWindowHeight(): number {
  return useSyncExternalStore(subscribeResize, readWindowHeight);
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
  /** A row to focus once it is in the list (the entry just created). */
  focusId: string | undefined;
  onOpen(id: string): void;
  onEdit(id: string): void;
  onToggle(id: string): void;
  onCopy(row: VaultListRow, item: CopyItem): Promise<void>;
  onDelete(id: string): Promise<void>;
}

const rowOf = (el: EventTarget | null) =>
  el instanceof Element ? Number(el.closest('li[data-index]')?.getAttribute('data-index') ?? NaN) : NaN;
const rowControls = (li: Element | null | undefined) =>
  Array.from(li?.querySelectorAll<HTMLElement>('button:not(:disabled),input:not(:disabled)') ?? []).filter(
    (el) => el.closest('[popover]') === null,
  );

// Every row is this tall (its content is fixed: two lines beside a 36 px badge), so the list places rows without
// measuring them.
const ROW_HEIGHT = 58;
const OVERSCAN = 4;

// The list is one Tab stop: arrow keys, Home/End and type-ahead move between rows (a roving tab index), Left and
// Right between a row's own buttons, Enter opens. Memoised: renders of the screen that leave the shown rows alone
// (the field's own echo of a key) skip the list.
const VirtualRows = memo(function VirtualRows({
  rows,
  matchedIds,
  selecting,
  selected,
  copied,
  focusId,
  ...handlers
}: VirtualRowsProps) {
  const { t } = useLingui();
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const span = useRowWindow(scroller, rows.length, ROW_HEIGHT, OVERSCAN);
  const inWindow = rows.slice(span.start, span.end);
  const slots = useRowSlots(inWindow.map((row) => row.id));
  const [active, setActive] = useState(0);
  const wantFocus = useRef(false);
  const typed = useTypeAhead();
  const current = Math.min(active, rows.length - 1);
  // The active row may be scrolled out of the rendered window; then the first rendered row takes the Tab stop.
  const tabbable = current >= span.start && current < span.end ? current : span.start;

  const moveTo = (index: number) => {
    setActive(index);
    wantFocus.current = true;
    span.scrollToIndex(index);
  };

  // Only the first such row: entries arriving later (from a sync) do not pull the focus.
  const focused = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (focusId === undefined || focused.current !== undefined) return;
    const index = rows.findIndex((row) => row.id === focusId);
    if (index < 0) return;
    focused.current = focusId;
    moveTo(index);
  });

  // A row deleted from its own menu takes the focus with it: the row now in its place takes it over.
  const holdsFocus = useRef(false);
  useLayoutEffect(() => {
    const now = document.activeElement;
    if (holdsFocus.current && (!now || now === document.body)) wantFocus.current = true;
  }, [rows]);

  useLayoutEffect(() => {
    if (!wantFocus.current) return;
    const li = list.current?.querySelector(`li[data-index="${current}"]`);
    if (!li) return;
    wantFocus.current = false;
    rowControls(li)[0]?.focus({ preventScroll: true });
  });

  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    // A row's own menu handles its keys.
    if (e.defaultPrevented || (e.target as Element).closest('[popover]')) return;
    const at = rowOf(e.target);
    if (Number.isNaN(at)) return;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      const controls = rowControls(e.currentTarget.querySelector(`li[data-index="${at}"]`));
      const here = controls.indexOf(e.target as HTMLElement);
      const next = controls[here + (e.key === 'ArrowRight' ? 1 : -1)];
      if (here >= 0 && next) {
        e.preventDefault();
        next.focus();
      }
      return;
    }
    if (e.key === 'Enter' || e.key === ' ' || e.key === 'Escape' || e.key === 'Tab') return;
    const result = menuKey(e.key, at, {
      labels: rows.map((row) => row.name),
      wrap: false,
      typed: isPrintable(e) ? typed(e) : undefined,
    });
    if (result?.kind !== 'move') return;
    e.preventDefault();
    moveTo(result.index);
  };

  return (
    <div ref={scroller} className="-mx-1 min-h-0 flex-1 overflow-y-auto px-1 pb-3">
      <ul
        ref={list}
        aria-label={t`Items`}
        className="relative w-full"
        style={{ height: span.totalSize }}
        onKeyDown={onKeyDown}
        onBlur={(e) => {
          if (e.relatedTarget !== null && !e.currentTarget.contains(e.relatedTarget as Node))
            holdsFocus.current = false;
        }}
        onFocus={(e) => {
          holdsFocus.current = true;
          const at = rowOf(e.target);
          if (!Number.isNaN(at) && at !== current) setActive(at);
        }}
      >
        {inWindow.map((row, i) => {
          const index = span.start + i;
          return (
            <li
              key={slots.get(row.id)}
              data-index={index}
              className="absolute top-0 left-0 w-full py-0.5"
              style={{ height: ROW_HEIGHT, transform: `translateY(${index * ROW_HEIGHT}px)` }}
            >
              <VaultListItem
                row={row}
                tabbable={index === tabbable}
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
});
