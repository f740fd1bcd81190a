import { useLingui } from '@lingui/react/macro';
import { useEffect, useState, type FormEvent } from 'react';
import { useForm } from 'react-hook-form';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { PasswordInput } from '../../components/PasswordInput';
import { ProductGlyph } from '../../components/ProductGlyph';
import { usePlatform } from '../../platform/PlatformProvider';
import { vaultDisplayLabel } from '../../session/registry';
import { useVault } from '../../session/VaultProvider';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';

/** The screen of "/": welcome without a vault, else unlock with the master password or a recovery code. */
export function UnlockScreen() {
  const { t } = useLingui();
  const { shell } = usePlatform();
  const vault = useVault();
  const { vaults, activeId, clearSelection, dropActiveRecord, refresh } = useVaultRegistry();
  const [busy, setBusy] = useState(false);
  const [recoveryOpen, setRecoveryOpen] = useState(false);
  const [recoveryCode, setRecoveryCode] = useState('');
  const [recoveryError, setRecoveryError] = useState<string | undefined>();
  const form = useForm<{ password: string }>({ defaultValues: { password: '' } });

  const { hasVault, fileMissing, hasPasswordSlot, hasWebauthnSlot, hasRecoveryCode, vaultError } = vault;
  const appName = shell.appName;
  const severalVaults = vaults.length > 1;
  const activeIndex = vaults.findIndex((v) => v.id === activeId);
  const activeLabel = activeIndex >= 0 ? vaultDisplayLabel(vaults[activeIndex]!.label, activeIndex) : undefined;
  const unreadable = hasVault && vaultError !== null && !hasPasswordSlot && !hasWebauthnSlot;
  const passwordFormShown = hasVault && (hasPasswordSlot || unreadable);
  const recoveryOffered = hasVault && hasRecoveryCode;
  const switchOffered = hasVault && severalVaults;

  useEffect(() => {
    if (passwordFormShown) shell.firstScreenShown?.();
  }, [passwordFormShown, shell]);

  const openSetup = async () => {
    setBusy(true);
    try {
      await shell.openSetup();
    } finally {
      setBusy(false);
    }
  };

  const unlockWithPassword = form.handleSubmit(async (values) => {
    setBusy(true);
    // The call is the password's one owner from here on: the field and the form's state let go of it at once.
    const unlocking = vault.unlock(values.password);
    values.password = '';
    form.reset({ password: '' });
    try {
      await unlocking;
    } catch (e) {
      form.setError('password', { message: describeError(e) }, { shouldFocus: true });
    } finally {
      setBusy(false);
    }
  });

  const unlockWithRecovery = async (e: FormEvent) => {
    e.preventDefault();
    if (recoveryCode.trim() === '' || busy) return;
    setRecoveryError(undefined);
    setBusy(true);
    try {
      await vault.unlockWithRecoveryCode(recoveryCode);
    } catch (failure) {
      setRecoveryError(describeError(failure));
    } finally {
      setBusy(false);
    }
  };

  const closeRecovery = () => {
    setRecoveryOpen(false);
    setRecoveryCode('');
    setRecoveryError(undefined);
  };

  // A registered vault with neither its file nor a backup copy: offered for removal, never a new user's welcome.
  const missing = !hasVault && fileMissing && activeLabel !== undefined;
  const [removeError, setRemoveError] = useState<string | undefined>();
  const removeMissing = async () => {
    setBusy(true);
    setRemoveError(undefined);
    try {
      await dropActiveRecord();
      await shell.setActiveVault(null);
      // A single vault left becomes the active one again.
      await refresh();
    } catch (e) {
      setRemoveError(describeError(e));
    } finally {
      setBusy(false);
    }
  };

  const title = missing
    ? t`This vault's file is missing`
    : !hasVault
      ? t`Welcome to ${appName}`
      : passwordFormShown
        ? t`Enter your master password to unlock your vault`
        : t`Tap your key to unlock your vault`;

  return (
    <main className="relative flex min-h-screen flex-col items-center justify-center gap-5 bg-background p-6 text-foreground">
      {activeLabel !== undefined ? (
        <p title={activeLabel} className="absolute top-3 right-4 left-4 truncate text-sm text-muted-foreground">
          {activeLabel}
        </p>
      ) : null}
      <div className="flex w-full max-w-md flex-col items-center gap-3 text-center">
        <ProductGlyph className="h-12 w-12" />
        <h1 className="text-xl font-semibold">{title}</h1>
      </div>

      {missing ? (
        <div className="flex w-full max-w-md flex-col items-center gap-4 text-center">
          <p className="text-sm text-muted-foreground">
            {t`Neither the vault file of “${activeLabel}” nor its backup copy is on this device, so it can't be opened. Remove it from the list of vaults?`}
          </p>
          {removeError ? (
            <p role="alert" className="text-sm text-destructive">
              {removeError}
            </p>
          ) : null}
          <Button variant="primary" disabled={busy} onClick={() => void removeMissing()}>
            {t`Remove from the list`}
          </Button>
          {severalVaults ? (
            <Button variant="link" size="none" disabled={busy} onClick={clearSelection}>
              {t`Choose a different vault`}
            </Button>
          ) : null}
        </div>
      ) : !hasVault ? (
        <div className="flex w-full max-w-md flex-col items-center gap-4 text-center">
          <p className="text-sm text-muted-foreground">
            {t`Set up a vault to start saving your passwords, cards, and notes.`}
          </p>
          <Button variant="primary" size="lg" disabled={busy} onClick={() => void openSetup()}>
            {busy ? t`Opening…` : t`Create your vault`}
          </Button>
        </div>
      ) : (
        <div className="flex w-full max-w-md flex-col gap-3">
          {passwordFormShown ? (
            <>
              <form
                noValidate
                onSubmit={(e) => void unlockWithPassword(e)}
                className="flex flex-col gap-3 rounded-xl border border-border bg-card p-4"
              >
                <PasswordInput
                  label={t`Master password`}
                  autoFocus
                  error={form.formState.errors.password?.message}
                  {...form.register('password', { required: t`Please enter your master password` })}
                />
                <Button type="submit" variant="primary" fullWidth disabled={busy}>
                  {busy ? t`Unlocking…` : t`Unlock Vault`}
                </Button>
              </form>
              {unreadable ? (
                <p className="text-center text-xs text-muted-foreground">
                  {t`Your browser may ask for access to your vault file when you unlock.`}
                </p>
              ) : null}
            </>
          ) : null}

          {recoveryOffered || switchOffered ? (
            recoveryOpen ? (
              <form
                noValidate
                onSubmit={(e) => void unlockWithRecovery(e)}
                className="flex flex-col gap-2 rounded-xl border border-border bg-card p-4"
              >
                <p className="text-sm text-muted-foreground">
                  {t`Enter your recovery code to unlock. After signing in, generate a new one in Settings.`}
                </p>
                <input
                  aria-label={t`Recovery code`}
                  aria-invalid={recoveryError ? true : undefined}
                  value={recoveryCode}
                  onChange={(e) => setRecoveryCode(e.target.value)}
                  placeholder="XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX"
                  autoCapitalize="characters"
                  autoComplete="off"
                  autoCorrect="off"
                  spellCheck={false}
                  disabled={busy}
                  autoFocus
                  className="h-10 w-full rounded-lg border border-border bg-background px-3 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
                />
                {recoveryError ? (
                  <p role="alert" className="text-sm text-destructive">
                    {recoveryError}
                  </p>
                ) : null}
                <div className="flex gap-2">
                  <Button type="submit" variant="primary" disabled={busy || recoveryCode.trim() === ''}>
                    {busy ? t`Unlocking…` : t`Unlock`}
                  </Button>
                  <Button disabled={busy} onClick={closeRecovery}>
                    {t`Cancel`}
                  </Button>
                </div>
              </form>
            ) : (
              <div className="flex items-center justify-center gap-2 text-sm">
                {recoveryOffered ? (
                  <Button
                    variant="link"
                    size="none"
                    onClick={() => {
                      setRecoveryError(undefined);
                      setRecoveryOpen(true);
                    }}
                  >
                    {t`Unlock with recovery code`}
                  </Button>
                ) : null}
                {recoveryOffered && switchOffered ? (
                  <span aria-hidden="true" className="text-muted-foreground">
                    ·
                  </span>
                ) : null}
                {switchOffered ? (
                  <Button variant="link" size="none" disabled={busy} onClick={clearSelection}>
                    {t`Choose a different vault`}
                  </Button>
                ) : null}
              </div>
            )
          ) : null}

          {!unreadable && vaults.length === 1 ? (
            <>
              <hr className="border-border" />
              <div className="flex justify-center">
                <Button variant="link" size="none" disabled={busy} onClick={() => void openSetup()}>
                  {t`Create another vault`}
                </Button>
              </div>
            </>
          ) : null}
        </div>
      )}

      <section className="flex w-full max-w-md items-start gap-3 rounded-xl border border-border bg-card/50 p-4">
        <ProductGlyph className="mt-0.5 h-5 w-5 text-muted-foreground" />
        <div>
          <h2 className="text-sm font-medium">{t`Encrypted on your device`}</h2>
          <p className="mt-1 text-xs text-muted-foreground">
            {t`Your vault stays on this device, encrypted with AES-256-GCM. Keep your master password and recovery code somewhere safe.`}
          </p>
        </div>
      </section>
    </main>
  );
}
