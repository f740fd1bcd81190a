import { useLingui } from '@lingui/react/macro';
import { useEffect, useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { joinClassNames } from '../../components/classNames';
import { ArrowLeftIcon } from '../../components/icons';
import { ProductGlyph } from '../../components/ProductGlyph';
import type { Score } from '../../components/strength/estimator';
import { usePlatform } from '../../platform/PlatformProvider';
import { useVaultState } from '../../session/VaultProvider';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';
import { RestoreScreen } from './RestoreScreen';
import { CreateVaultForm } from './CreateVaultForm';
import { JoiningScreen, type Sas } from './JoiningScreen';
import { JoinVaultForm } from './JoinVaultForm';
import { RecoveryCodeStep } from '../../components/recovery/RecoveryCodeStep';

export type SetupMode = 'create' | 'restore' | 'join';

export interface SetupHostProps {
  onComplete: () => void;
  /** For tests: rates passwords without the real estimator. */
  scorer?: (password: string) => Promise<Score>;
}

function readSas(event: Record<string, unknown>): Sas | undefined {
  if (typeof event.sas !== 'string') return undefined;
  const emoji =
    Array.isArray(event.sasEmoji) && event.sasEmoji.every((n) => typeof n === 'number') ? event.sasEmoji : undefined;
  return { digits: event.sas, emoji: emoji as number[] | undefined };
}

/** The setup wizard: create a vault, restore a backup, or join another device's vault. */
export function SetupHost({ onComplete, scorer }: SetupHostProps) {
  const { t } = useLingui();
  const { shell } = usePlatform();
  const { joining } = useVaultState();
  const { ready, vaults } = useVaultRegistry();
  const [mode, setMode] = useState<SetupMode>('create');
  const [creating, setCreating] = useState(false);
  const [recoveryCode, setRecoveryCode] = useState<string | undefined>();
  const [sas, setSas] = useState<Sas | undefined>();
  // Fixed when the wizard opens: the vault it creates is registered before its recovery code is shown, and the
  // first vault's wizard must not turn into "Add a vault" with a way back that skips the code.
  const [adding, setAdding] = useState<boolean | undefined>(() => (ready ? vaults.length >= 1 : undefined));
  useEffect(() => {
    if (adding === undefined && ready) setAdding(vaults.length >= 1);
  }, [adding, ready, vaults.length]);

  useEffect(
    () =>
      shell.onSyncEvent((event) => {
        if (event.kind === 'sas') setSas(readSas(event));
        else if (event.kind === 'joined' || event.kind === 'join-error') setSas(undefined);
      }),
    [shell],
  );

  if (recoveryCode !== undefined) {
    return (
      <Frame>
        <RecoveryCodeStep code={recoveryCode} onContinue={onComplete} />
      </Frame>
    );
  }

  if (adding === undefined) return <Frame>{null}</Frame>;

  const [title, subtitle] =
    mode === 'join'
      ? [t`Join a device`, t`Enter the pairing code from your other device to sync its vault onto this one.`]
      : mode === 'restore'
        ? [t`Restore a backup`, t`Open an encrypted .corvane backup and make it the vault on this device.`]
        : adding
          ? [t`Add a vault`, t`Create a new vault alongside your existing ones, with its own master password.`]
          : [t`Set up your vault`, t`Choose where to store your encrypted vault and pick a master password.`];

  const tabs: Array<[SetupMode, string]> = [
    ['create', t`Create new vault`],
    ['restore', t`Restore from backup`],
    ['join', t`Join a device`],
  ];

  return (
    <>
      {joining ? (
        <Frame>
          <JoiningScreen sas={sas} />
        </Frame>
      ) : null}
      {/* Kept while joining, so a failed join comes back to the form as it was typed. */}
      <Frame hidden={joining}>
        {adding ? (
          <Button variant="ghost" size="sm" className="-ml-2 self-start" onClick={onComplete}>
            <ArrowLeftIcon />
            {t`Go back`}
          </Button>
        ) : null}
        <header className="flex flex-col items-center gap-2 text-center">
          <ProductGlyph className="h-12 w-12" />
          <h1 className="text-xl font-semibold">{title}</h1>
          <p className="text-sm text-muted-foreground">{subtitle}</p>
        </header>
        <div role="tablist" className="grid grid-cols-3 gap-1 rounded-lg bg-muted p-1">
          {tabs.map(([value, label]) => (
            <button
              key={value}
              type="button"
              role="tab"
              aria-selected={mode === value}
              disabled={creating}
              onClick={() => setMode(value)}
              className={joinClassNames(
                'rounded-md px-2 py-1.5 text-sm disabled:opacity-50',
                mode === value
                  ? 'bg-card text-foreground shadow-sm ring-1 ring-border dark:bg-background'
                  : 'text-muted-foreground hover:text-foreground',
              )}
            >
              {label}
            </button>
          ))}
        </div>
        <div role="tabpanel">
          {mode === 'create' ? (
            <CreateVaultForm
              adding={adding}
              onBusyChange={setCreating}
              onCreated={setRecoveryCode}
              {...(scorer ? { scorer } : {})}
            />
          ) : mode === 'restore' ? (
            <RestoreScreen embedded onClose={onComplete} onRestored={onComplete} />
          ) : (
            <JoinVaultForm onJoined={onComplete} />
          )}
        </div>
      </Frame>
    </>
  );
}

// The document scrolls, not the frame: the forms' footers stick to the bottom of the window, so the primary action
// stays in view in a small window.
function Frame({ children, hidden = false }: { children: ReactNode; hidden?: boolean }) {
  return (
    <main hidden={hidden} className="flex min-h-screen justify-center bg-background px-6 pt-6 text-foreground">
      <div className="flex w-full max-w-md flex-col gap-5 pb-6">{children}</div>
    </main>
  );
}
