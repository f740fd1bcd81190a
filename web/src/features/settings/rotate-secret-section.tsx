import { useLingui } from '@lingui/react/macro';
import { useState, useSyncExternalStore, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { RefreshIcon } from '../../components/icons';
import { PasswordInput } from '../../components/PasswordInput';
import { getFlag, subscribeFlags } from '../../core/flags/flags';
import { usePlatform } from '../../platform/PlatformProvider';
import { useVault } from '../../session/VaultProvider';
import { RowNote, SectionCard } from '../../components/settings-rows';

export function RotateSecretSection() {
  const enabled = useSyncExternalStore(subscribeFlags, () => getFlag('rotateVaultSecret'));
  const { hasPasswordSlot } = useVault();
  return enabled && hasPasswordSlot ? <RotateSecret /> : null;
}

function RotateSecret() {
  const { t } = useLingui();
  const { rotateSecret } = useVault();
  const { clipboard } = usePlatform();
  const [stage, setStage] = useState<'rest' | 'confirm'>('rest');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [code, setCode] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const rest = () => {
    setStage('rest');
    setPassword('');
    setError('');
    setCode(null);
    setCopied(false);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError('');
    try {
      const fresh = await rotateSecret(password);
      setPassword('');
      setCode(fresh);
    } catch (err) {
      setError(describeError(err));
    } finally {
      setBusy(false);
    }
  };

  const copy = async () => {
    if (code === null) return;
    try {
      await clipboard.copy(code);
      setCopied(true);
    } catch (err) {
      setError(describeError(err));
    }
  };

  let body;
  if (code !== null) {
    body = (
      <div className="flex flex-col gap-3">
        <p className="text-sm text-foreground">
          {t`Done. Your old recovery code no longer works. Save this one now: it is shown only here, and it is the only way back in if you forget your master password.`}
        </p>
        <code data-selectable className="rounded-md border border-border bg-muted p-3 font-mono text-sm break-all">
          {code}
        </code>
        <div className="flex gap-2">
          <Button onClick={() => void copy()}>{copied ? t`Copied` : t`Copy`}</Button>
          <Button variant="primary" onClick={rest}>{t`I've saved it`}</Button>
        </div>
        <p className="text-xs text-muted-foreground">
          {t`Your other devices can no longer read this vault. Pair each of them again from Device sync.`}
        </p>
      </div>
    );
  } else if (stage === 'confirm') {
    body = (
      <div className="flex flex-col gap-3">
        <p className="text-sm text-foreground">
          {t`Before you continue, three things change and none of them can be undone:`}
        </p>
        <ul className="flex list-disc flex-col gap-1 pl-5 text-xs text-foreground">
          <li>
            {t`Your other devices stop being able to read this vault. They all share the key being replaced, so each one has to be paired again from Device sync.`}
          </li>
          <li>
            {t`Your recovery code stops working. A new one is shown once, right after, and you will need to save it.`}
          </li>
          <li>
            {t`Tap-to-unlock keys are removed from this vault and have to be added again. Your master password keeps working.`}
          </li>
        </ul>
        <p className="text-xs text-muted-foreground">
          {t`Take a backup first, from Backups, so you have a copy that still opens.`}
        </p>
        <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
          <PasswordInput
            label={t`Master password`}
            value={password}
            autoFocus
            onChange={(e) => {
              setPassword(e.currentTarget.value);
              setError('');
            }}
          />
          <RowNote tone="error">{error}</RowNote>
          <div className="flex gap-2">
            <Button onClick={rest} disabled={busy}>{t`Cancel`}</Button>
            <Button type="submit" variant="destructive" disabled={busy || password === ''}>
              {busy ? t`Rotating…` : t`Rotate secret`}
            </Button>
          </div>
        </form>
      </div>
    );
  } else {
    body = (
      <div className="flex flex-col gap-3">
        <p className="text-sm text-muted-foreground">
          {t`Replaces the key everything in this vault is encrypted with. Worth doing if you believe a copy of the vault file has been exposed, since anything taken before cannot be opened with the new key.`}
        </p>
        <Button variant="destructive" fullWidth onClick={() => setStage('confirm')}>
          {t`Rotate this vault's secret`}
        </Button>
      </div>
    );
  }

  return (
    <SectionCard icon={<RefreshIcon />} title={t`Rotate secret`}>
      {body}
    </SectionCard>
  );
}
