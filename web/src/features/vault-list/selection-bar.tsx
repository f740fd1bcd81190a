// The bar that stands in for the list header in selection mode, with the bulk actions menu.
import { useLingui } from '@lingui/react/macro';
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';
import { useCallback, useId, useRef, useState, type ComponentType } from 'react';
import { Button } from '../../components/Button';
import { FloatingPanel, MenuItem } from '../../components/floating-panel';
import { DownloadIcon, ArchiveIcon, ChevronDownIcon, RestoreIcon, TagIcon, TrashIcon } from '../../components/icons';
import { BULK_ENABLED, type BulkActionId } from '../../core/vault-list/selection';
import type { VaultEntry } from '../../core/vault/entry-schema';
import { usePlatform } from '../../platform/PlatformProvider';
import type { Platform } from '../../platform/types';
import { selectionExportUnavailable } from '../../session/export';
import {
  ArchiveDialog,
  DeleteDialog,
  ExportDialog,
  RestoreDialog,
  TagDialog,
  type BulkDialogProps,
} from './bulk-dialogs';

export interface BulkAction {
  id: BulkActionId;
  label: MessageDescriptor;
  Icon: ComponentType<{ className?: string }>;
  destructive?: boolean;
  isAvailable?: (platform: Platform) => boolean;
  /** Why the action cannot run on this platform, shown on the disabled item before anything is asked. */
  unavailable?: (platform: Platform) => string | undefined;
  isEnabled?: (entries: readonly VaultEntry[]) => boolean;
  Dialog: ComponentType<BulkDialogProps>;
}

export const BULK_ACTIONS: readonly BulkAction[] = [
  {
    id: 'export',
    label: msg`Export selection`,
    Icon: DownloadIcon,
    isAvailable: (platform) => typeof platform.shell.exportBytes === 'function',
    unavailable: (platform) => selectionExportUnavailable(platform.crypto),
    Dialog: ExportDialog,
  },
  {
    id: 'add-tag',
    label: msg`Add tag`,
    Icon: TagIcon,
    Dialog: (props) => <TagDialog mode="add" {...props} />,
  },
  {
    id: 'remove-tag',
    label: msg`Remove tag`,
    Icon: TagIcon,
    isEnabled: BULK_ENABLED['remove-tag'],
    Dialog: (props) => <TagDialog mode="remove" {...props} />,
  },
  { id: 'archive', label: msg`Archive`, Icon: ArchiveIcon, isEnabled: BULK_ENABLED.archive, Dialog: ArchiveDialog },
  { id: 'restore', label: msg`Restore`, Icon: RestoreIcon, isEnabled: BULK_ENABLED.restore, Dialog: RestoreDialog },
  { id: 'delete', label: msg`Delete`, Icon: TrashIcon, destructive: true, Dialog: DeleteDialog },
];

export interface SelectionBarProps {
  count: number;
  hiddenCount: number;
  allVisibleSelected: boolean;
  actions: readonly BulkAction[];
  entries: readonly VaultEntry[];
  onSelectAll(): void;
  onDeselectAll(): void;
  onAction(id: BulkActionId): void;
  onDone(): void;
}

export function SelectionBar({
  count,
  hiddenCount,
  allVisibleSelected,
  actions,
  entries,
  onSelectAll,
  onDeselectAll,
  onAction,
  onDone,
}: SelectionBarProps) {
  const { t, i18n } = useLingui();
  const platform = usePlatform();
  const menuId = useId();
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  return (
    <div className="flex flex-wrap items-center gap-x-2 gap-y-1">
      <div className="mr-auto flex min-w-0 flex-col">
        <span className="text-sm font-semibold">{t`${count} selected`}</span>
        {hiddenCount > 0 ? (
          <span className="text-xs text-muted-foreground">{t`${hiddenCount} hidden by the current filter`}</span>
        ) : null}
      </div>
      {allVisibleSelected ? (
        <Button size="sm" variant="ghost" onClick={onDeselectAll}>
          {t`Deselect all`}
        </Button>
      ) : (
        <Button size="sm" variant="ghost" onClick={onSelectAll}>
          {t`Select all`}
        </Button>
      )}
      <Button
        ref={button}
        size="sm"
        variant="primary"
        disabled={count === 0}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {t`Actions`}
        <ChevronDownIcon />
      </Button>
      <Button size="sm" onClick={onDone}>
        {t`Done selecting`}
      </Button>
      <FloatingPanel anchor={button} open={open} onClose={close} role="menu" label={t`Actions`}>
        {actions.map((action) => {
          const unavailable = action.unavailable?.(platform);
          const reasonId = `${menuId}-${action.id}-unavailable`;
          return (
            <MenuItem
              key={action.id}
              aria-label={i18n._(action.label)}
              aria-describedby={unavailable !== undefined ? reasonId : undefined}
              destructive={action.destructive === true}
              disabled={unavailable !== undefined || !(action.isEnabled?.(entries) ?? true)}
              onClick={() => {
                setOpen(false);
                onAction(action.id);
              }}
            >
              <action.Icon />
              <span className="flex min-w-0 flex-col">
                {i18n._(action.label)}
                {unavailable !== undefined ? (
                  <span id={reasonId} className="text-xs text-muted-foreground">
                    {unavailable}
                  </span>
                ) : null}
              </span>
            </MenuItem>
          );
        })}
      </FloatingPanel>
    </div>
  );
}
