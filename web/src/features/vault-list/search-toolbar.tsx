// The list's toolbar: the search field with its tag suggestions, and the "Add New" menu.
import { useLingui } from '@lingui/react/macro';
import { useNavigate } from '@tanstack/react-router';
import { useCallback, useMemo, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { joinClassNames } from '../../components/classNames';
import { FloatingPanel, MenuItem } from '../../components/floating-panel';
import { ListOption } from '../../components/list-option';
import { useListbox } from '../../components/menu-keys';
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
  // Suggestions follow typing: a focused field, empty or not, covers nothing until the user types in it.
  const [typed, setTyped] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const suggestions = useMemo(() => (query === '' ? [] : searchTagSuggestions(query, tags)), [query, tags]);
  const dismiss = useCallback(() => setDismissed(true), []);
  const choose = (tag: string) => {
    onQuery(applyTagSuggestion(query, tag));
    field.current?.focus();
  };
  const listbox = useListbox({
    labels: suggestions,
    open: typed && !dismissed,
    onChoose: (index) => choose(suggestions[index]!),
    onDismiss: dismiss,
  });
  const open = listbox.fieldProps['aria-expanded'];
  useOutsidePress([area], open, dismiss);

  return (
    <div className="flex items-center gap-2">
      <div
        ref={area}
        className="relative min-w-0 flex-1"
        onBlur={(e) => {
          if (!area.current?.contains(e.relatedTarget as Node | null)) setTyped(false);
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
          {...listbox.fieldProps}
          onChange={(e) => {
            setTyped(true);
            setDismissed(false);
            onQuery(e.target.value);
          }}
          onKeyDown={(e) => void listbox.onKeyDown(e)}
          className="h-10 w-full rounded-lg border border-border bg-card pr-3 pl-9 text-sm text-foreground outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring"
        />
        {open ? (
          <div className="absolute top-full right-0 left-0 z-30 mt-1 flex flex-col rounded-lg border border-border bg-card p-1 shadow-lg">
            <p aria-hidden="true" className="px-2.5 pt-1 pb-1.5 text-xs font-medium text-muted-foreground">
              {t`Matching tags`}
            </p>
            <ul id={listbox.listId} role="listbox" aria-label={t`Matching tags`} className="flex flex-col">
              {suggestions.map((tag, index) => (
                <ListOption
                  key={tag}
                  id={listbox.optionId(index)}
                  active={index === listbox.active}
                  onHover={() => listbox.setActive(index)}
                  onChoose={() => choose(tag)}
                >
                  <TagIcon className="text-muted-foreground" />
                  {tag}
                </ListOption>
              ))}
            </ul>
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
