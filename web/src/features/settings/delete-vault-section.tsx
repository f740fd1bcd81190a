import { useLingui } from '@lingui/react/macro';
import { useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { TrashIcon } from '../../components/icons';
import { PasswordInput } from '../../components/PasswordInput';
import { useVault } from '../../session/VaultProvider';
import { RowNote, SectionCard } from '../../components/settings-rows';

export function DeleteVaultSection() {
  const { t } = useLingui();
  const { hasPasswordSlot, deleteVault } = useVault();
  const [confirming, setConfirming] = useState(false);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const reset = () => {
    setConfirming(false);
    setPassword('');
    setError('');
  };

  const run = async (credential: { password?: string; webauthnKey?: true }, refused: string) => {
    setBusy(true);
    setError('');
    try {
      // A deletion that works locks the session, which leaves this screen.
      if (!(await deleteVault(credential))) setError(refused);
    } catch (e) {
      setError(describeError(e));
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void run({ password }, t`That password is incorrect.`);
  };

  return (
    <SectionCard icon={<TrashIcon />} title={t`Delete vault`}>
      {!confirming ? (
        <Button
          variant="destructive"
          fullWidth
          onClick={() => {
            setError('');
            setConfirming(true);
          }}
        >
          {t`Delete this vault`}
        </Button>
      ) : (
        <div className="flex flex-col gap-3">
          <p className="text-sm text-foreground">
            {t`This removes the vault from this device. Synced copies on your other devices aren't affected, and this can't be undone here. Confirm to continue.`}
          </p>
          {hasPasswordSlot ? (
            <form className="flex flex-col gap-3" onSubmit={submit}>
              <PasswordInput
                label={t`Master password`}
                value={password}
                autoFocus
                error={error || undefined}
                onChange={(e) => setPassword(e.currentTarget.value)}
              />
              <div className="flex gap-2">
                <Button type="submit" variant="destructive" disabled={busy || password === ''}>
                  {busy ? t`Deleting…` : t`Delete this vault`}
                </Button>
                <Button onClick={reset} disabled={busy}>{t`Cancel`}</Button>
              </div>
            </form>
          ) : (
            <>
              <div className="flex gap-2">
                <Button
                  variant="destructive"
                  disabled={busy}
                  onClick={() => void run({ webauthnKey: true }, t`Couldn't verify your key.`)}
                >
                  {busy ? t`Waiting for your key…` : t`Confirm with your key`}
                </Button>
                <Button onClick={reset} disabled={busy}>{t`Cancel`}</Button>
              </div>
              <RowNote tone="error">{error}</RowNote>
            </>
          )}
        </div>
      )}
    </SectionCard>
  );
}
