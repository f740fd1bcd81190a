import { useLingui } from '@lingui/react/macro';
import { Outlet, useCanGoBack, useMatches, useNavigate, useRouter } from '@tanstack/react-router';
import { Button } from '../components/Button';
import { HintButton } from '../components/hint-button';
import { ArrowLeftIcon, LockIcon, SettingsIcon } from '../components/icons';
import { ProductGlyph } from '../components/ProductGlyph';
import { leaveThrough } from '../components/form/leave-guard';
import { usePlatform } from '../platform/PlatformProvider';
import { vaultDisplayLabel } from '../session/registry';
import { useVaultActions } from '../session/VaultProvider';
import { useVaultRegistry } from '../session/VaultRegistryProvider';
import { usePopOut } from './PopOutProvider';

/** The frame of the unlocked screens: a header with navigation and the lock, then the route's screen. */
export function AppLayout() {
  const { t } = useLingui();
  const { shell } = usePlatform();
  const { lock } = useVaultActions();
  const { vaults, activeId } = useVaultRegistry();
  const { canPopOut, popOut } = usePopOut();
  const router = useRouter();
  const navigate = useNavigate();
  const canGoBack = useCanGoBack();
  const matches = useMatches();
  const deepest = matches[matches.length - 1];
  const back = deepest?.staticData.back;

  const index = vaults.findIndex((v) => v.id === activeId);
  const label = index >= 0 ? vaultDisplayLabel(vaults[index]!.label, index) : undefined;

  const goBack = () => leaveThrough(goBackNow);
  const goBackNow = () => {
    if (canGoBack) {
      router.history.back();
      return;
    }
    if (!back || !deepest) return;
    const current = deepest.params as Record<string, string>;
    const params = Object.fromEntries((back.params ?? []).map((name) => [name, current[name] ?? '']));
    void navigate({ to: back.to, params } as never);
  };

  return (
    <div className="flex min-h-screen flex-col bg-background text-foreground">
      <header className="flex h-12 shrink-0 items-center gap-1 border-b border-border px-2">
        {back ? (
          <HintButton variant="ghost" size="icon" hint={t`Go back`} side="start" onClick={goBack}>
            <ArrowLeftIcon />
          </HintButton>
        ) : null}
        <Button
          variant="ghost"
          size="sm"
          aria-label={t`Go to vault`}
          className="min-w-0 gap-2 px-2"
          onClick={() => void navigate({ to: '/vault' })}
        >
          <ProductGlyph className="h-5 w-5" />
          <span className="font-semibold">{shell.appName}</span>
          {label !== undefined ? (
            <span className="truncate text-muted-foreground">
              <span aria-hidden="true">· </span>
              {label}
            </span>
          ) : null}
        </Button>
        <div className="ml-auto flex items-center gap-1">
          {canPopOut ? (
            <Button variant="ghost" size="sm" onClick={() => void popOut()}>
              {t`Open in window`}
            </Button>
          ) : null}
          <HintButton
            variant="ghost"
            size="icon"
            hint={t`Lock vault`}
            side="end"
            onClick={() => void lock().catch((e: unknown) => console.error('[vault] lock failed:', e))}
          >
            <LockIcon />
          </HintButton>
          <HintButton
            variant="ghost"
            size="icon"
            hint={t`Settings`}
            side="end"
            onClick={() => void navigate({ to: '/settings', search: { tab: 'general' } })}
          >
            <SettingsIcon />
          </HintButton>
        </div>
      </header>
      <div className="flex flex-1 flex-col">
        <Outlet />
      </div>
    </div>
  );
}
