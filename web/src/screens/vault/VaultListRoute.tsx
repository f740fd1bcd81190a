import { useLingui } from '@lingui/react/macro';
import { useVaultState } from '../../session/VaultProvider';

/** The unlocked vault's items, listed plainly until the full vault list arrives. */
export function VaultListRoute() {
  const { t } = useLingui();
  const { entries } = useVaultState();
  return (
    <main className="mx-auto flex w-full max-w-md flex-1 flex-col gap-3 p-6">
      <h1 className="text-xl font-semibold">{t`All items`}</h1>
      {entries.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t`No items yet.`}</p>
      ) : (
        <ul className="flex flex-col divide-y divide-border rounded-lg border border-border bg-card">
          {entries.map((entry) => (
            <li key={entry.id} className="px-3 py-2 text-sm">
              {entry.name}
            </li>
          ))}
        </ul>
      )}
    </main>
  );
}
