// The tag field of the entry forms: chips with remove buttons, an input that turns typed text into tags, suggestions
// from the vault's other tags, and a live region that says what changed.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useEffect, useId, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { joinClassNames } from '../classNames';
import { CloseIcon, TagIcon } from '../icons';
import { normalizeTags, tagKey } from '../../core/vault/entry-schema';

export const MAX_ENTRY_TAGS = 32;
const MAX_SUGGESTIONS = 8;

export interface TagEditorProps {
  tags: readonly string[];
  onChange(tags: string[]): void;
  /** The vault's tags (`collectTags` over its entries). */
  suggestions: readonly string[];
}

export function TagEditor({ tags, onChange, suggestions }: TagEditorProps) {
  const { t } = useLingui();
  const ids = { heading: useId(), help: useId() };
  const root = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [text, setText] = useState('');
  const [announcement, setAnnouncement] = useState('');
  const [dismissed, setDismissed] = useState(false);
  const [focusInside, setFocusInside] = useState(false);
  // Where focus goes once the chips have re-rendered after a removal: a chip's index, or -1 for the input.
  const pendingFocus = useRef<number | null>(null);

  const full = tags.length >= MAX_ENTRY_TAGS;
  const shownSuggestions = useMemo(() => {
    if (full) return [];
    const taken = new Set(tags.map(tagKey));
    const prefix = tagKey(text);
    return suggestions
      .filter((tag) => !taken.has(tagKey(tag)) && tagKey(tag).startsWith(prefix))
      .slice(0, MAX_SUGGESTIONS);
  }, [full, tags, text, suggestions]);
  const open = focusInside && !dismissed && shownSuggestions.length > 0;

  const removeButtons = () => Array.from(box.current?.querySelectorAll<HTMLButtonElement>('[data-tag-remove]') ?? []);
  const suggestionButtons = () => Array.from(menu.current?.querySelectorAll<HTMLButtonElement>('button') ?? []);

  useEffect(() => {
    const target = pendingFocus.current;
    if (target === null) return;
    pendingFocus.current = null;
    if (target < 0) input.current?.focus();
    else removeButtons()[target]?.focus();
  }, [tags]);

  const add = (typed: string) => {
    if (typed.trim() === '') return;
    const next = normalizeTags([...tags, typed]) ?? [];
    onChange(next);
    setText('');
    const added = next.length > tags.length ? next[next.length - 1]! : typed.trim();
    setAnnouncement(t`Added tag ${added}.` + ' ' + plural(next.length, { one: '# tag.', other: '# tags.' }));
    input.current?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  };

  const removeAt = (index: number) => {
    const removed = tags[index];
    if (removed === undefined) return;
    const next = tags.filter((_, i) => i !== index);
    pendingFocus.current = next.length === 0 ? -1 : Math.min(index, next.length - 1);
    onChange(next);
    setAnnouncement(t`Removed tag ${removed}.` + ' ' + plural(next.length, { one: '# tag.', other: '# tags.' }));
  };

  const onInputKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault();
      add(text);
    } else if (e.key === 'Tab' && !e.shiftKey && text.trim() !== '') {
      e.preventDefault();
      add(text);
    } else if (e.key === 'Escape' && open) {
      e.preventDefault();
      setDismissed(true);
    } else if (e.key === 'ArrowDown' && open) {
      e.preventDefault();
      suggestionButtons()[0]?.focus();
    } else if (text === '' && e.key === 'Backspace' && tags.length > 0) {
      e.preventDefault();
      removeAt(tags.length - 1);
    } else if (text === '' && e.key === 'ArrowLeft' && tags.length > 0) {
      e.preventDefault();
      removeButtons()[tags.length - 1]?.focus();
    }
  };

  const onChipKey = (index: number) => (e: KeyboardEvent<HTMLButtonElement>) => {
    const buttons = removeButtons();
    if (e.key === 'ArrowLeft') {
      e.preventDefault();
      buttons[Math.max(0, index - 1)]?.focus();
    } else if (e.key === 'ArrowRight') {
      e.preventDefault();
      if (index + 1 < buttons.length) buttons[index + 1]?.focus();
      else input.current?.focus();
    } else if (e.key === 'Backspace' || e.key === 'Delete') {
      e.preventDefault();
      removeAt(index);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      input.current?.focus();
    } else if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      // Typing goes on in the input: the key's character lands there.
      input.current?.focus();
    }
  };

  const onSuggestionKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const list = suggestionButtons();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      list[Math.min(at + 1, list.length - 1)]?.focus();
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      if (at <= 0) input.current?.focus();
      else list[at - 1]?.focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      setDismissed(true);
      input.current?.focus();
    }
  };

  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (root.current?.contains(e.relatedTarget as Node | null)) return;
    setFocusInside(false);
    setDismissed(false);
    add(text);
  };

  return (
    <div ref={root} className="flex flex-col gap-2" onFocus={() => setFocusInside(true)} onBlur={onBlur}>
      <h3 id={ids.heading} className="flex items-center gap-1.5 text-sm font-medium text-foreground">
        <TagIcon className="text-muted-foreground" />
        {t`Tags`}
      </h3>
      <div className="relative">
        <div
          ref={box}
          role="group"
          aria-label={t`Add a tag`}
          onClick={(e) => {
            if (e.target === e.currentTarget) input.current?.focus();
          }}
          className="flex min-h-10 items-center gap-1.5 overflow-x-auto rounded-lg border border-border bg-card px-2 py-1.5 focus-within:ring-2 focus-within:ring-ring [scrollbar-width:thin]"
        >
          {tags.map((tag, index) => (
            <span
              key={`${index}-${tag}`}
              className="flex shrink-0 items-center gap-1 rounded-full bg-muted py-0.5 pr-1 pl-2.5 text-xs text-foreground"
            >
              {tag}
              <button
                type="button"
                tabIndex={-1}
                data-tag-remove=""
                aria-label={t`Remove tag ${tag}`}
                onClick={() => removeAt(index)}
                onKeyDown={onChipKey(index)}
                onFocus={(e) => e.currentTarget.scrollIntoView({ block: 'nearest', inline: 'nearest' })}
                className="rounded-full p-0.5 text-muted-foreground hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
              >
                <CloseIcon className="h-3 w-3" />
              </button>
            </span>
          ))}
          <input
            ref={input}
            value={text}
            readOnly={full}
            role="combobox"
            aria-label={t`Add a tag`}
            aria-describedby={ids.help}
            aria-expanded={open}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            onChange={(e) => {
              if (full) return;
              setDismissed(false);
              setText(e.target.value);
            }}
            onKeyDown={onInputKey}
            className="h-7 min-w-24 flex-1 bg-transparent text-sm text-foreground outline-none"
          />
        </div>
        {open ? (
          <div
            ref={menu}
            role="menu"
            aria-label={t`Existing tags`}
            onKeyDown={onSuggestionKey}
            className="absolute top-full right-0 left-0 z-30 mt-1 flex flex-col rounded-lg border border-border bg-card p-1 shadow-lg"
          >
            <p aria-hidden="true" className="px-2.5 pt-1 pb-1.5 text-xs font-medium text-muted-foreground">
              {t`Existing tags`}
            </p>
            {shownSuggestions.map((tag) => (
              <button
                key={tag}
                type="button"
                role="menuitem"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  add(tag);
                  input.current?.focus();
                }}
                className={joinClassNames(
                  'flex items-center gap-2 rounded-md px-2.5 py-1.5 text-left text-sm text-foreground outline-none',
                  'hover:bg-muted focus-visible:bg-muted',
                )}
              >
                <TagIcon className="text-muted-foreground" />
                {tag}
              </button>
            ))}
          </div>
        ) : null}
      </div>
      <p id={ids.help} className="text-xs text-muted-foreground">
        {t`Press Enter or comma to add a tag. Press the left arrow to move into the tags you have already added, then Backspace to remove one. Press the down arrow for suggestions.`}
      </p>
      {full ? <p className="text-xs text-muted-foreground">{t`This entry has as many tags as it can hold.`}</p> : null}
      <p aria-live="polite" className="sr-only">
        {announcement}
      </p>
    </div>
  );
}
