// One row of the vault list: opens the entry, or in selection mode toggles it; copy and more-options menus on the right.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { memo, useCallback, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { joinClassNames } from '../../components/classNames';
import { FloatingPanel, MenuItem } from '../../components/floating-panel';
import { CheckIcon, CopyIcon, AlertIcon, MoreIcon, PasskeyIcon, PencilIcon, TrashIcon } from '../../components/icons';
import { Spinner } from '../../components/Spinner';
import type { CopyItem, VaultListRow } from '../../core/vault-list/rows';
import { entryMode } from '../../components/entries/entry-modes';

export interface VaultListItemProps {
  row: VaultListRow;
  /** The row holding the list's one Tab stop; the others are reached with the arrow keys. */
  tabbable: boolean;
  matched: boolean;
  selecting: boolean;
  selected: boolean;
  /** The label of the item copied from this row in the last 1,500 ms. */
  copied: string | undefined;
  onOpen(id: string): void;
  onEdit(id: string): void;
  onToggle(id: string): void;
  onCopy(row: VaultListRow, item: CopyItem): Promise<void>;
  onDelete(id: string): Promise<void>;
}

// A row's class names, joined once for each state it can be in: a list renders many rows a frame while scrolling.
const BREACHED_CLASS =
  'flex shrink-0 items-center gap-1 rounded-full bg-destructive/10 px-2 py-0.5 text-xs font-medium text-destructive';
const BREACHED_CLASSES = {
  selecting: joinClassNames(BREACHED_CLASS),
  browsing: joinClassNames(BREACHED_CLASS, 'group-hover:hidden group-focus-within:hidden'),
};
const frameClass = (matched: boolean, selected: boolean) =>
  joinClassNames(
    'group flex h-full items-center gap-2 rounded-lg border px-2 transition-colors',
    matched ? 'border-primary/60' : 'border-transparent',
    selected ? 'bg-muted' : 'hover:bg-muted/60',
  );
// By matched, then selected.
const FRAME_CLASSES = [
  [frameClass(false, false), frameClass(false, true)],
  [frameClass(true, false), frameClass(true, true)],
] as const;
const SELECTABLE_FRAME_CLASSES = FRAME_CLASSES.map((pair) =>
  pair.map((frame) => joinClassNames(frame, 'cursor-pointer py-2')),
);
const ACTIONS_CLASS = 'flex shrink-0 items-center gap-0.5';
const ACTIONS_CLASSES = {
  shown: joinClassNames(ACTIONS_CLASS),
  onHover: joinClassNames(ACTIONS_CLASS, 'hidden group-hover:flex group-focus-within:flex'),
};

// Memoised: while scrolling or filtering, a row already in the list renders again only when its own props change.
export const VaultListItem = memo(function VaultListItem({
  row,
  tabbable,
  matched,
  selecting,
  selected,
  copied,
  onOpen,
  onEdit,
  onToggle,
  onCopy,
  onDelete,
}: VaultListItemProps) {
  const { t } = useLingui();
  const mode = entryMode(row.type);
  const copyButton = useRef<HTMLButtonElement>(null);
  const moreButton = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState<'copy' | 'more' | 'confirm' | null>(null);
  const [deleting, setDeleting] = useState(false);
  // The list reuses a row's elements for another entry as it scrolls or filters: a menu open, or a delete under way,
  // stays with the entry it was for.
  const [shownId, setShownId] = useState(row.id);
  if (shownId !== row.id) {
    setShownId(row.id);
    setMenu(null);
    setDeleting(false);
  }
  const closeMenu = useCallback(() => {
    if (!deleting) setMenu(null);
  }, [deleting]);

  const name = row.name;
  const passkeys = row.passkeys;
  const content = (
    <>
      <span
        aria-hidden="true"
        className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-muted text-xs font-semibold text-muted-foreground"
      >
        {row.initials ? row.initials : <mode.Icon className="h-4 w-4" />}
      </span>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="flex min-w-0 items-center gap-1.5">
          <span className="truncate text-sm font-medium text-foreground">{name}</span>
          {passkeys > 0 ? (
            <span
              role="img"
              aria-label={plural(passkeys, { one: 'Holds a passkey', other: 'Holds # passkeys' })}
              className="text-muted-foreground"
            >
              <PasskeyIcon className="h-3.5 w-3.5" />
            </span>
          ) : null}
        </span>
        {row.secondary ? <span className="truncate text-xs text-muted-foreground">{row.secondary}</span> : null}
      </span>
    </>
  );

  const breached = row.leaked ? (
    <span
      title={t`Password found in a known data breach`}
      className={selecting ? BREACHED_CLASSES.selecting : BREACHED_CLASSES.browsing}
    >
      <AlertIcon className="h-3 w-3" />
      {t`Breached`}
    </span>
  ) : null;

  const frame = FRAME_CLASSES[matched ? 1 : 0][selected ? 1 : 0];

  if (selecting)
    return (
      <label className={SELECTABLE_FRAME_CLASSES[matched ? 1 : 0]![selected ? 1 : 0]}>
        <input
          type="checkbox"
          tabIndex={tabbable ? 0 : -1}
          checked={selected}
          onChange={() => onToggle(row.id)}
          aria-label={t`Select ${name}`}
          className="h-4 w-4 shrink-0 accent-primary"
        />
        <span className="flex min-w-0 flex-1 items-center gap-3">{content}</span>
        {breached}
      </label>
    );

  const confirmDelete = async () => {
    setDeleting(true);
    try {
      await onDelete(row.id);
    } finally {
      setDeleting(false);
      setMenu(null);
    }
  };

  return (
    <div className={frame}>
      <button
        type="button"
        tabIndex={tabbable ? 0 : -1}
        aria-label={t`Open ${name}`}
        onClick={() => onOpen(row.id)}
        className="flex min-w-0 flex-1 items-center gap-3 rounded-md py-2 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        {content}
      </button>
      {breached}
      <div className={menu === null && copied === undefined ? ACTIONS_CLASSES.onHover : ACTIONS_CLASSES.shown}>
        {row.copyItems.length > 0 ? (
          <Button
            ref={copyButton}
            variant="ghost"
            size="icon"
            tabIndex={-1}
            aria-label={copied !== undefined ? t`Copied ${copied}` : t`Copy`}
            title={t`Copy`}
            aria-haspopup="menu"
            aria-expanded={menu === 'copy'}
            onClick={() => setMenu((m) => (m === 'copy' ? null : 'copy'))}
          >
            {copied !== undefined ? <CheckIcon className="text-green-600" /> : <CopyIcon />}
          </Button>
        ) : null}
        <Button
          ref={moreButton}
          variant="ghost"
          size="icon"
          tabIndex={-1}
          aria-label={t`More options`}
          title={t`More options`}
          aria-haspopup="menu"
          aria-expanded={menu === 'more' || menu === 'confirm'}
          onClick={() => setMenu((m) => (m === 'more' || m === 'confirm' ? null : 'more'))}
        >
          <MoreIcon />
        </Button>
      </div>
      {/* Made only while open: a closed panel's hooks in every row cost each row that comes into the list. */}
      {menu === 'copy' ? (
        <FloatingPanel anchor={copyButton} open onClose={closeMenu} role="menu" label={t`Copy`}>
          {row.copyItems.map((item, index) => {
            return (
              <MenuItem
                key={`${index}-${item.label}`}
                onClick={() => {
                  setMenu(null);
                  void onCopy(row, item);
                }}
              >
                <CopyIcon className="text-muted-foreground" />
                {t`Copy ${item.label}`}
              </MenuItem>
            );
          })}
        </FloatingPanel>
      ) : null}
      {menu === 'more' ? (
        <FloatingPanel anchor={moreButton} open onClose={closeMenu} role="menu" label={t`More options`}>
          <MenuItem
            onClick={() => {
              setMenu(null);
              onEdit(row.id);
            }}
          >
            <PencilIcon className="text-muted-foreground" />
            {t`Edit`}
          </MenuItem>
          <MenuItem destructive onClick={() => setMenu('confirm')}>
            <TrashIcon />
            {t`Delete`}
          </MenuItem>
        </FloatingPanel>
      ) : null}
      {menu === 'confirm' ? (
        <FloatingPanel
          anchor={moreButton}
          open
          onClose={closeMenu}
          role="group"
          label={t`Delete this entry?`}
          className="w-56 p-3"
        >
          <p className="mb-3 text-sm font-medium">{t`Delete this entry?`}</p>
          <div className="flex justify-end gap-2">
            <Button size="sm" disabled={deleting} onClick={() => setMenu(null)}>
              {t`Cancel`}
            </Button>
            <Button size="sm" variant="destructive" disabled={deleting} onClick={() => void confirmDelete()}>
              {deleting ? <Spinner /> : null}
              {deleting ? t`Deleting…` : t`Delete`}
            </Button>
          </div>
        </FloatingPanel>
      ) : null}
    </div>
  );
});
