import { useLingui } from '@lingui/react/macro';
import { useId, useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { PasswordInput } from '../../components/PasswordInput';
import { useVault } from '../../session/VaultProvider';

/** Joins the vault of another device by its pairing code; the code is always pasted on this target. */
export function JoinVaultForm({ onJoined }: { onJoined: () => void }) {
  const { t } = useLingui();
  const { joining, joinError, startJoin } = useVault();
  const codeId = useId();
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [calling, setCalling] = useState(false);
  const [error, setError] = useState<string | undefined>();
  const busy = joining || calling;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError(undefined);
    const trimmed = code.trim();
    if (trimmed === '') return setError(t`Paste the pairing code from your other device.`);
    if (password === '') return setError(t`Enter the master password shared with your other device.`);
    setCalling(true);
    try {
      await startJoin(trimmed, { kind: 'password', password });
      onJoined();
    } catch (failure) {
      setError(describeError(failure));
    } finally {
      setCalling(false);
    }
  };

  const shownError = joinError ?? error;
  return (
    <form noValidate onSubmit={(e) => void submit(e)} className="flex flex-col gap-4">
      <section className="flex flex-col gap-4 rounded-xl border border-border bg-card p-4">
        <h2 className="text-base font-semibold">{t`Pair with another device`}</h2>
        <div className="flex flex-col gap-1.5">
          <label htmlFor={codeId} className="text-sm">
            {t`Pairing code`}
          </label>
          <textarea
            id={codeId}
            rows={3}
            value={code}
            onChange={(e) => setCode(e.target.value)}
            placeholder={t`Paste the code from your other device's "Add a device" screen.`}
            autoComplete="off"
            autoCorrect="off"
            spellCheck={false}
            className="w-full resize-none rounded-lg border border-border bg-card px-3 py-2 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
          />
        </div>
        <PasswordInput label={t`Master password`} value={password} onChange={(e) => setPassword(e.target.value)} />
        <p className="text-xs text-muted-foreground">
          {t`This creates a new vault on this device and syncs it from your other device. Use the same master password as that device.`}
        </p>
      </section>
      <div className="sticky bottom-0 z-10 -mx-1 flex items-center gap-3 border-t border-border bg-background px-1 py-3">
        <p
          role={shownError ? 'alert' : undefined}
          title={shownError ?? undefined}
          className="min-w-0 flex-1 truncate text-sm text-destructive"
        >
          {shownError}
        </p>
        <Button type="submit" variant="primary" disabled={busy}>
          {busy ? t`Connecting…` : t`Join vault`}
        </Button>
      </div>
    </form>
  );
}
