// Keyboard movement shared by menus, listboxes and the vault list: arrows, Home/End, Enter, Escape, Tab and
// type-ahead. `menuKey` is pure; the hooks below apply its answer to focus (menus) or to an active option
// (listboxes whose focus stays in a text field).
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent, type RefObject } from 'react';

export type MenuKeyResult =
  { kind: 'move'; index: number } | { kind: 'choose'; index: number } | { kind: 'close' } | { kind: 'leave' } | null;

export interface MenuKeyOptions {
  /** Item labels in order, for type-ahead. */
  labels: readonly string[];
  /** Whether ArrowDown past the last item goes to the first (menus) or stays (lists). */
  wrap: boolean;
  /** The characters typed so far in this type-ahead run, this key's included. */
  typed?: string | undefined;
  /** Whether Enter and Space choose the item (a listbox) or leave it to the focused button (a menu). */
  chooses?: boolean;
}

/** What one key press does to a list of `labels.length` items whose current item is `index` (-1 for none). */
export function menuKey(key: string, index: number, options: MenuKeyOptions): MenuKeyResult {
  const count = options.labels.length;
  if (key === 'Escape') return { kind: 'close' };
  if (key === 'Tab') return { kind: 'leave' };
  if (count === 0) return null;
  const last = count - 1;
  switch (key) {
    case 'ArrowDown':
      if (index < 0) return { kind: 'move', index: 0 };
      return { kind: 'move', index: index < last ? index + 1 : options.wrap ? 0 : last };
    case 'ArrowUp':
      if (index < 0) return { kind: 'move', index: last };
      return { kind: 'move', index: index > 0 ? index - 1 : options.wrap ? last : 0 };
    case 'Home':
      return { kind: 'move', index: 0 };
    case 'End':
      return { kind: 'move', index: last };
    case 'Enter':
    case ' ':
      return options.chooses && index >= 0 ? { kind: 'choose', index } : null;
  }
  if (options.typed) {
    const found = typeAhead(options.labels, index, options.typed);
    return found < 0 ? null : { kind: 'move', index: found };
  }
  return null;
}

/**
 * The item type-ahead lands on: the first label from the current one that starts with `typed`; one repeated
 * character cycles through the labels starting with it.
 */
export function typeAhead(labels: readonly string[], index: number, typed: string): number {
  const count = labels.length;
  if (count === 0 || typed === '') return -1;
  const text = typed.toLocaleLowerCase();
  const repeated = [...text].every((c) => c === text[0]);
  const needle = repeated ? text[0]! : text;
  // A fresh single letter (or a repeat of it) moves on from the current item; a longer prefix may stay on it.
  const start = repeated ? index + 1 : Math.max(index, 0);
  for (let step = 0; step < count; step++) {
    const at = (((start + step) % count) + count) % count;
    if (labels[at]!.trim().toLocaleLowerCase().startsWith(needle)) return at;
  }
  return -1;
}

/** A key that types a character (and so feeds type-ahead), as opposed to a shortcut or a named key. */
export function isPrintable(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
  return e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
}

// Characters typed within this many milliseconds of each other make one type-ahead word.
const TYPE_AHEAD_MS = 700;

/** Collects type-ahead characters by the events' own time stamps. */
export function useTypeAhead(): (e: { key: string; timeStamp: number }) => string {
  const run = useRef({ text: '', at: -Infinity });
  return useCallback((e) => {
    const held = run.current;
    held.text = e.timeStamp - held.at > TYPE_AHEAD_MS ? e.key : held.text + e.key;
    held.at = e.timeStamp;
    return held.text;
  }, []);
}

const ITEMS =
  '[role="menuitem"]:not(:disabled),[role="menuitemradio"]:not(:disabled),[role="menuitemcheckbox"]:not(:disabled)';
const TABBABLE = 'button:not(:disabled),[href],input:not(:disabled),select:not(:disabled),textarea:not(:disabled)';

export interface MenuFocusOptions {
  open: boolean;
  /** The element that opened the menu; focus goes back to it on close. */
  trigger: RefObject<HTMLElement | null>;
  onClose(): void;
}

/**
 * Roving focus over a menu's items: the first item takes focus on open; arrows, Home/End and type-ahead move;
 * Escape closes back to the trigger; Tab closes and goes on from the trigger. A panel without menu items (a small
 * confirmation) gets its first button focused and the same Escape and return.
 */
export function useMenuFocus(panel: RefObject<HTMLElement | null>, { open, trigger, onClose }: MenuFocusOptions) {
  const typed = useTypeAhead();

  useEffect(() => {
    if (!open) return;
    const el = panel.current;
    const first = el?.querySelector<HTMLElement>(ITEMS) ?? el?.querySelector<HTMLElement>(TABBABLE);
    first?.focus();
    return () => {
      // Closed by a choice, Escape or a press elsewhere: focus that was in the menu returns to the trigger,
      // unless the choice already moved it on (to a dialog or another screen).
      const now = document.activeElement;
      if (!now || now === document.body || (el?.contains(now) ?? false)) trigger.current?.focus();
    };
  }, [open, panel, trigger]);

  return useCallback(
    (e: KeyboardEvent<HTMLElement>) => {
      const el = panel.current;
      if (!el) return;
      const items = Array.from(el.querySelectorAll<HTMLElement>(ITEMS));
      // A panel of plain buttons (a confirmation) keeps Tab and arrows to itself; only Escape closes it.
      if (items.length === 0 && e.key !== 'Escape') return;
      const index = items.indexOf(document.activeElement as HTMLElement);
      const result = menuKey(e.key, index, {
        labels: items.map((item) => item.getAttribute('aria-label') ?? item.textContent ?? ''),
        wrap: true,
        typed: items.length > 0 && isPrintable(e) && e.key !== ' ' ? typed(e) : undefined,
      });
      if (!result) return;
      if (result.kind === 'move') {
        e.preventDefault();
        items[result.index]?.focus();
      } else if (result.kind === 'close') {
        e.preventDefault();
        e.stopPropagation();
        trigger.current?.focus();
        onClose();
      } else if (result.kind === 'leave') {
        // The browser's own Tab goes on from the trigger; the items are out of the Tab order.
        trigger.current?.focus();
        onClose();
      }
    },
    [panel, trigger, onClose, typed],
  );
}

export interface ListboxOptions {
  /** The options' labels in order; the listbox is open while there are any and `open` holds. */
  labels: readonly string[];
  open: boolean;
  onChoose(index: number): void;
  /** Escape with the list open. */
  onDismiss(): void;
  /** ArrowDown or ArrowUp with the list closed (to open it). */
  onRequestOpen?: () => void;
}

/**
 * A listbox under a text field that keeps the focus (the combobox pattern): the active option is named by
 * `aria-activedescendant`, so the options never enter the Tab order.
 */
export function useListbox({ labels, open, onChoose, onDismiss, onRequestOpen }: ListboxOptions) {
  const base = useId();
  const [active, setActive] = useState(-1);
  const shown = open && labels.length > 0;
  const key = labels.join('\n');
  // A new set of options starts with none active.
  useEffect(() => setActive(-1), [key, shown]);

  const onKeyDown = (e: KeyboardEvent<HTMLElement>): boolean => {
    if (!shown) {
      if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && onRequestOpen) {
        e.preventDefault();
        onRequestOpen();
        return true;
      }
      return false;
    }
    // Home and End stay with the text field's caret until an option is active.
    if ((e.key === 'Home' || e.key === 'End') && active < 0) return false;
    if (e.key === 'Tab' || e.key === ' ') return false;
    const result = menuKey(e.key, active, { labels, wrap: false, chooses: true });
    if (!result) return false;
    e.preventDefault();
    if (result.kind === 'move') setActive(result.index);
    else if (result.kind === 'choose') onChoose(result.index);
    else if (result.kind === 'close') {
      e.stopPropagation();
      onDismiss();
    }
    return true;
  };

  const optionId = (index: number) => `${base}-option-${index}`;
  return {
    active: shown ? active : -1,
    setActive,
    onKeyDown,
    optionId,
    listId: `${base}-list`,
    /** Props for the text field that owns the list. */
    fieldProps: {
      role: 'combobox',
      'aria-autocomplete': 'list' as const,
      'aria-expanded': shown,
      'aria-controls': shown ? `${base}-list` : undefined,
      'aria-activedescendant': shown && active >= 0 ? optionId(active) : undefined,
    },
  };
}
