import { useLingui } from '@lingui/react/macro';
import { Button } from '../../components/Button';
import { PlusIcon } from '../../components/icons';
import { ProductGlyph } from '../../components/ProductGlyph';
import { VaultChoiceList } from '../../components/vaults/vault-choice-list';
import { usePlatform } from '../../platform/PlatformProvider';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';

/** Picks the vault to unlock when the device holds several and none is active. */
export function SelectVaultRoute() {
  const { t } = useLingui();
  const { shell } = usePlatform();
  const { selectVault } = useVaultRegistry();
  return (
    <main className="flex min-h-screen items-center justify-center bg-background p-4 text-foreground">
      <div className="flex w-full max-w-md flex-col gap-4 rounded-xl border border-border bg-card p-5 shadow-sm">
        <div className="flex flex-col items-center gap-2 text-center">
          <ProductGlyph className="h-10 w-10" />
          <h1 className="text-lg font-semibold">{t`Choose a vault to unlock`}</h1>
        </div>
        <div className="max-h-[50vh] overflow-y-auto">
          <VaultChoiceList onSelect={selectVault} />
        </div>
        <Button
          variant="link"
          size="sm"
          className="self-center"
          onClick={() => void shell.openSetup().catch((e: unknown) => console.error('[setup] could not open:', e))}
        >
          <PlusIcon />
          {t`Create new vault`}
        </Button>
      </div>
    </main>
  );
}
