// The list's toolbar: the search field with its tag suggestions, and the "Add New" menu.
import { useLingui } from '@lingui/react/macro';
import { useNavigate } from '@tanstack/react-router';
import { useCallback, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Button } from '../../components/Button';
import { joinClassNames } from '../../components/classNames';
import { FloatingPanel, MenuItem } from '../../components/floating-panel';
import { ChevronDownIcon, PlusIcon, SearchIcon, TagIcon } from '../../components/icons';
import { useOutsidePress } from '../../components/use-outside-press';
import { applyTagSuggestion, searchTagSuggestions } from '../../core/vault-list/tag-suggestions';
import { ENTRY_MODES } from '../../components/entries/entry-modes';

export function SearchToolbar({
  query,
  tags,
  onQuery,
}: {
  query: string;
  tags: readonly string[];
  onQuery(q: string): void;
}) {
  const { t } = useLingui();
  const area = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const suggestions = useMemo(() => searchTagSuggestions(query, tags), [query, tags]);
  const open = focused && !dismissed && suggestions.length > 0;
  const dismiss = useCallback(() => setDismissed(true), []);
  useOutsidePress([area], open, dismiss);

  const items = () => Array.from(menu.current?.querySelectorAll<HTMLButtonElement>('button') ?? []);

  const onFieldKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape' && open) {
      e.preventDefault();
      setDismissed(true);
    } else if (e.key === 'ArrowDown' && open) {
      e.preventDefault();
      items()[0]?.focus();
    }
  };

  const onMenuKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      list[Math.min(at + 1, list.length - 1)]?.focus();
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      if (at <= 0) field.current?.focus();
      else list[at - 1]?.focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      setDismissed(true);
      field.current?.focus();
    }
  };

  const choose = (tag: string) => {
    onQuery(applyTagSuggestion(query, tag));
    field.current?.focus();
  };

  return (
    <div className="flex items-center gap-2">
      <div
        ref={area}
        className="relative min-w-0 flex-1"
        onFocus={() => setFocused(true)}
        onBlur={(e) => {
          if (!area.current?.contains(e.relatedTarget as Node | null)) setFocused(false);
        }}
      >
        <SearchIcon className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-muted-foreground" />
        <input
          ref={field}
          type="search"
          value={query}
          aria-label={t`Search vault`}
          placeholder={t`Search vault`}
          autoComplete="off"
          spellCheck={false}
          role="combobox"
          aria-expanded={open}
          aria-haspopup="menu"
          onChange={(e) => {
            setDismissed(false);
            onQuery(e.target.value);
          }}
          onKeyDown={onFieldKey}
          className="h-10 w-full rounded-lg border border-border bg-card pr-3 pl-9 text-sm text-foreground outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring"
        />
        {open ? (
          <div
            ref={menu}
            role="menu"
            aria-label={t`Matching tags`}
            onKeyDown={onMenuKey}
            className="absolute top-full right-0 left-0 z-30 mt-1 flex flex-col rounded-lg border border-border bg-card p-1 shadow-lg"
          >
            <p aria-hidden="true" className="px-2.5 pt-1 pb-1.5 text-xs font-medium text-muted-foreground">
              {t`Matching tags`}
            </p>
            {suggestions.map((tag) => (
              <MenuItem key={tag} onMouseDown={(e) => e.preventDefault()} onClick={() => choose(tag)}>
                <TagIcon className="text-muted-foreground" />
                {tag}
              </MenuItem>
            ))}
          </div>
        ) : null}
      </div>
      <AddNewMenu />
    </div>
  );
}

function AddNewMenu() {
  const { t, i18n } = useLingui();
  const navigate = useNavigate();
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  return (
    <>
      <Button
        ref={button}
        variant="primary"
        aria-label={t`Add New`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="shrink-0 px-3"
      >
        <PlusIcon />
        <span className="hidden min-[480px]:inline">{t`Add New`}</span>
        <ChevronDownIcon className={joinClassNames('transition-transform', open && 'rotate-180')} />
      </Button>
      <FloatingPanel anchor={button} open={open} onClose={close} role="menu" label={t`Add New`} className="w-64">
        {Object.values(ENTRY_MODES).map((mode) => (
          <MenuItem
            key={mode.type}
            onClick={() => {
              setOpen(false);
              void navigate({ to: '/vault/new/$type', params: { type: mode.type } });
            }}
          >
            <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-muted">
              <mode.Icon />
            </span>
            <span className="flex flex-col">
              <span className="font-medium">{i18n._(mode.label)}</span>
              <span className="text-xs text-muted-foreground">{i18n._(mode.description)}</span>
            </span>
          </MenuItem>
        ))}
      </FloatingPanel>
    </>
  );
}
