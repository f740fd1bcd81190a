// The filter row: entry type (chips from 640 px, a drop-down below), sort order, and the archived toggle.
import { useLingui } from '@lingui/react/macro';
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { joinClassNames } from '../../components/classNames';
import { ThemedSelect } from '../../components/form/themed-select';
import { ArchiveIcon } from '../../components/icons';
import { TYPE_FILTERS, VAULT_SORTS, type TypeFilter, type VaultSort } from '../../core/vault-list/params';

const selectClass =
  'h-9 rounded-lg border border-border bg-card px-2 text-sm text-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring';

export interface ListFiltersProps {
  type: TypeFilter;
  sort: VaultSort;
  archived: boolean;
  archivedCount: number;
  onChange(change: { type?: TypeFilter; sort?: VaultSort; archived?: boolean }): void;
}

// Memoised: its props stay the same while the search is typed.
export const ListFilters = memo(function ListFilters({
  type,
  sort,
  archived,
  archivedCount,
  onChange,
}: ListFiltersProps) {
  const { t } = useLingui();
  const typeLabels: Record<TypeFilter, string> = {
    all: t`All`,
    login: t`Logins`,
    card: t`Cards`,
    note: t`Notes`,
    'ssh-key': t`Keys`,
  };
  const sortLabels: Record<VaultSort, string> = {
    'name-asc': t`Name A-Z`,
    'name-desc': t`Name Z-A`,
    'recent-used': t`Recently used`,
    'recent-added': t`Recently added`,
    'recent-updated': t`Recently updated`,
  };
  return (
    <div className="flex items-center gap-2">
      <ThemedSelect
        aria-label={t`Filter by type`}
        value={type}
        onChange={(e) => onChange({ type: e.target.value as TypeFilter })}
        className="min-w-0 sm:hidden"
        selectClassName={selectClass}
      >
        {TYPE_FILTERS.map((value) => (
          <option key={value} value={value}>
            {typeLabels[value]}
          </option>
        ))}
      </ThemedSelect>
      <TypeChips type={type} labels={typeLabels} onChange={(value) => onChange({ type: value })} />
      <ThemedSelect
        aria-label={t`Sort`}
        value={sort}
        onChange={(e) => onChange({ sort: e.target.value as VaultSort })}
        className="ml-auto min-w-0 sm:ml-0"
        selectClassName={selectClass}
      >
        {VAULT_SORTS.map((value) => (
          <option key={value} value={value}>
            {sortLabels[value]}
          </option>
        ))}
      </ThemedSelect>
      {archivedCount > 0 || archived ? (
        <button
          type="button"
          aria-label={t`Show archived items`}
          title={t`Archived items`}
          aria-pressed={archived}
          onClick={() => onChange({ archived: !archived })}
          className={joinClassNames(
            'flex h-9 shrink-0 items-center gap-1.5 rounded-lg border px-2.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring',
            archived
              ? 'border-primary bg-primary text-primary-foreground'
              : 'border-border bg-card text-foreground hover:bg-muted',
          )}
        >
          <ArchiveIcon />
          <span>{archivedCount}</span>
        </button>
      ) : null}
    </div>
  );
});

function TypeChips({
  type,
  labels,
  onChange,
}: {
  type: TypeFilter;
  labels: Record<TypeFilter, string>;
  onChange(type: TypeFilter): void;
}) {
  const { t } = useLingui();
  const row = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState({ left: false, right: false });

  const measure = () => {
    const el = row.current;
    if (!el) return;
    const left = el.scrollLeft > 1;
    const right = el.scrollWidth - el.clientWidth - el.scrollLeft > 1;
    setFade((f) => (f.left === left && f.right === right ? f : { left, right }));
  };

  useEffect(() => {
    const el = row.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The active chip is centred whenever the type changes.
  useLayoutEffect(() => {
    const el = row.current;
    const chip = el?.querySelector<HTMLElement>('[aria-pressed="true"]');
    if (!el || !chip) return;
    el.scrollLeft = chip.offsetLeft - (el.clientWidth - chip.offsetWidth) / 2;
    measure();
  }, [type]);

  return (
    <div className="relative hidden min-w-0 flex-1 sm:block">
      <div
        ref={row}
        role="group"
        aria-label={t`Filter by type`}
        onScroll={measure}
        className="flex gap-1.5 overflow-x-auto [scrollbar-width:none]"
      >
        {TYPE_FILTERS.map((value) => (
          <button
            key={value}
            type="button"
            aria-pressed={value === type}
            onClick={() => onChange(value)}
            className={joinClassNames(
              'h-8 shrink-0 rounded-full border px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring',
              value === type
                ? 'border-primary bg-primary text-primary-foreground'
                : 'border-border bg-card text-foreground hover:bg-muted',
            )}
          >
            {labels[value]}
          </button>
        ))}
      </div>
      {fade.left ? (
        <span
          aria-hidden="true"
          className="pointer-events-none absolute inset-y-0 left-0 w-6 bg-gradient-to-r from-background"
        />
      ) : null}
      {fade.right ? (
        <span
          aria-hidden="true"
          className="pointer-events-none absolute inset-y-0 right-0 w-6 bg-gradient-to-l from-background"
        />
      ) : null}
    </div>
  );
}
