// The filter row: entry type (chips where they all fit, a drop-down otherwise), sort order, and the archived toggle.
import { useLingui } from '@lingui/react/macro';
import { memo, useLayoutEffect, useRef, useState, type RefObject } from 'react';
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
  const slot = useRef<HTMLDivElement>(null);
  const ruler = useRef<HTMLDivElement>(null);
  const chipsFit = useChipsFit(slot, ruler);
  return (
    <div className="flex items-center gap-2">
      {/* The type filter's place: whatever the sort box and the archive button leave. */}
      <div ref={slot} className="relative min-w-0 flex-1">
        {chipsFit ? (
          <TypeChips type={type} labels={typeLabels} onChange={(value) => onChange({ type: value })} />
        ) : (
          <ThemedSelect
            aria-label={t`Filter by type`}
            value={type}
            onChange={(e) => onChange({ type: e.target.value as TypeFilter })}
            className="w-fit max-w-full"
            selectClassName={selectClass}
          >
            {TYPE_FILTERS.map((value) => (
              <option key={value} value={value}>
                {typeLabels[value]}
              </option>
            ))}
          </ThemedSelect>
        )}
        {/* The chips as they would be laid out, unseen and clipped away: the width the row needs to show them all. */}
        <div
          aria-hidden="true"
          inert
          className="pointer-events-none invisible absolute inset-x-0 top-0 h-0 overflow-hidden"
        >
          <div ref={ruler} className="flex w-max gap-1.5">
            {TYPE_FILTERS.map((value) => (
              <span key={value} className={joinClassNames(chipClass, 'flex items-center')}>
                {typeLabels[value]}
              </span>
            ))}
          </div>
        </div>
      </div>
      <ThemedSelect
        aria-label={t`Sort`}
        value={sort}
        onChange={(e) => onChange({ sort: e.target.value as VaultSort })}
        className="shrink-0"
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

const chipClass = 'h-8 shrink-0 rounded-full border px-3 text-sm';

/**
 * Whether every chip fits the filter's place. Chips that do not would be cut off (long labels in some languages,
 * a narrow window), so the drop-down takes their place; the ruler keeps measuring, so they come back when there is
 * room. Without layout (no `ResizeObserver`) the chips are shown.
 */
function useChipsFit(slot: RefObject<HTMLDivElement | null>, ruler: RefObject<HTMLDivElement | null>): boolean {
  const [fit, setFit] = useState(true);
  useLayoutEffect(() => {
    const place = slot.current;
    const needed = ruler.current;
    if (!place || !needed || typeof ResizeObserver === 'undefined') return;
    const measure = () => setFit(needed.getBoundingClientRect().width <= place.getBoundingClientRect().width + 0.5);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(place);
    observer.observe(needed);
    return () => observer.disconnect();
  }, [slot, ruler]);
  return fit;
}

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
  return (
    <div role="group" aria-label={t`Filter by type`} className="flex gap-1.5">
      {TYPE_FILTERS.map((value) => (
        <button
          key={value}
          type="button"
          aria-pressed={value === type}
          onClick={() => onChange(value)}
          className={joinClassNames(
            chipClass,
            'outline-none focus-visible:ring-2 focus-visible:ring-ring',
            value === type
              ? 'border-primary bg-primary text-primary-foreground'
              : 'border-border bg-card text-foreground hover:bg-muted',
          )}
        >
          {labels[value]}
        </button>
      ))}
    </div>
  );
}
