import { useLingui } from '@lingui/react/macro';
import { Button } from '../../components/Button';
import { ProductGlyph } from '../../components/ProductGlyph';
import { vaultDisplayLabel } from '../../session/registry';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';

/** A plain chooser of the registered vaults until the full vault chooser arrives. */
export function SelectVaultRoute() {
  const { t } = useLingui();
  const { vaults, selectVault } = useVaultRegistry();
  return (
    <main className="flex min-h-screen items-center justify-center bg-background p-6 text-foreground">
      <div className="flex w-full max-w-md flex-col gap-3">
        <ProductGlyph className="h-10 w-10" />
        <h1 className="text-xl font-semibold">{t`Choose a vault`}</h1>
        <ul className="flex flex-col gap-2">
          {vaults.map((vault, index) => (
            <li key={vault.id}>
              <Button
                fullWidth
                className="min-w-0 justify-start"
                title={vaultDisplayLabel(vault.label, index)}
                onClick={() => selectVault(vault.id)}
              >
                <span className="min-w-0 truncate">{vaultDisplayLabel(vault.label, index)}</span>
              </Button>
            </li>
          ))}
        </ul>
      </div>
    </main>
  );
}
