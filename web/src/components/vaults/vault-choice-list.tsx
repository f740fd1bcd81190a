import { useLingui } from '@lingui/react/macro';
import { formatDate } from '../dates';
import { ChevronRightIcon } from '../icons';
import { badgeInitials } from '../../core/vaults/badge-initials';
import { vaultDisplayLabel } from '../../session/registry';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';

/** One button per registered vault, in registry order; pressing one hands its id to `onSelect`. */
export function VaultChoiceList({ onSelect }: { onSelect(vaultId: string): void }) {
  const { t } = useLingui();
  const { vaults } = useVaultRegistry();
  return (
    <ul className="flex flex-col gap-2">
      {vaults.map((vault, index) => {
        const label = vaultDisplayLabel(vault.label, index);
        return (
          <li key={vault.id}>
            <button
              type="button"
              title={label}
              aria-label={label}
              onClick={() => onSelect(vault.id)}
              className="flex w-full items-center gap-3 rounded-lg border border-border bg-card px-3 py-2.5 text-left transition-colors hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
            >
              <span
                aria-hidden="true"
                className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-primary text-xs font-semibold text-primary-foreground"
              >
                {badgeInitials(label)}
              </span>
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="truncate text-sm font-medium text-foreground">{label}</span>
                <span className="truncate text-xs text-muted-foreground">{t`Created on ${formatDate(vault.createdAt)}`}</span>
              </span>
              <ChevronRightIcon className="text-muted-foreground" />
            </button>
          </li>
        );
      })}
    </ul>
  );
}
