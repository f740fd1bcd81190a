import { useLingui } from '@lingui/react/macro';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { CheckboxField } from '../../components/form/checkbox-field';
import { KeyIcon } from '../../components/icons';
import { LockIcon, ShieldIcon } from '../../components/icons';
import { PasswordInput } from '../../components/PasswordInput';
import { ConfirmDialog } from '../../components/confirm-dialog';
import { passwordLengthIssue, weakPasswordWarning } from '../../components/strength/checks';
import { PasswordStrengthMeter } from '../../components/strength/PasswordStrengthMeter';
import { usePasswordScore } from '../../components/strength/usePasswordScore';
import { Modal } from '../../session/Modal';
import { useVault } from '../../session/VaultProvider';
import { RecoveryCodeStep } from '../../components/recovery/RecoveryCodeStep';
import { RowNote, SectionCard, SettingRow, Toggle } from '../../components/settings-rows';

type FormKind = 'change' | 'set';

export function SecuritySection() {
  const { t } = useLingui();
  const vault = useVault();
  const { hasPasswordSlot, webauthnKeys } = vault;
  const hasKey = webauthnKeys.length > 0;
  const [form, setForm] = useState<FormKind | null>(null);
  const [done, setDone] = useState('');
  const [disableOpen, setDisableOpen] = useState(false);

  const toggle = (on: boolean) => {
    setDone('');
    if (on && !hasPasswordSlot) setForm('set');
    else if (!on && hasPasswordSlot && hasKey) setDisableOpen(true);
  };

  return (
    <SectionCard icon={<ShieldIcon />} title={t`Security`}>
      <SettingRow
        icon={<LockIcon />}
        title={t`Master password`}
        subtitle={hasPasswordSlot ? t`Required to unlock your vault.` : t`Off. You unlock by tapping a key.`}
        control={
          <Toggle
            label={t`Require master password to unlock`}
            checked={hasPasswordSlot}
            disabled={hasPasswordSlot && !hasKey}
            onChange={toggle}
          />
        }
      >
        {hasPasswordSlot && form === null ? (
          <div className="flex items-center justify-between gap-2">
            <span className="text-xs text-muted-foreground">{t`Change your master password`}</span>
            <Button
              size="sm"
              onClick={() => {
                setDone('');
                setForm('change');
              }}
            >
              {t`Change`}
            </Button>
          </div>
        ) : null}
        {hasPasswordSlot && !hasKey ? (
          <RowNote>{t`It stays on: this desktop has no other way to unlock your vault.`}</RowNote>
        ) : null}
        <RowNote tone="ok">{done}</RowNote>
        {form ? (
          <PasswordForm
            kind={form}
            onClose={() => setForm(null)}
            onDone={() => {
              setDone(form === 'change' ? t`Master password updated.` : t`Master password set.`);
              setForm(null);
            }}
          />
        ) : null}
      </SettingRow>
      <RecoveryCodeRow />
      <ConfirmDialog
        open={disableOpen}
        onClose={() => setDisableOpen(false)}
        title={t`Disable master password?`}
        confirmLabel={t`Disable master password`}
        busyLabel={t`Disabling…`}
        destructive
        onConfirm={async () => {
          await vault.disableMasterPassword();
          setDisableOpen(false);
        }}
      >
        {t`You'll unlock this vault by tapping a key only. If you lose access to all of them, your recovery code is the only way back in. There's no master password to fall back on.`}
      </ConfirmDialog>
    </SectionCard>
  );
}

function PasswordForm({ kind, onClose, onDone }: { kind: FormKind; onClose: () => void; onDone: () => void }) {
  const { t } = useLingui();
  const { verifyMasterPassword, changeMasterPassword, setMasterPassword } = useVault();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [acceptWeak, setAcceptWeak] = useState(false);
  const [errors, setErrors] = useState<{
    current?: string | undefined;
    next?: string | undefined;
    confirm?: string | undefined;
  }>({});
  const [failure, setFailure] = useState('');
  const [busy, setBusy] = useState(false);
  const currentRef = useRef<HTMLInputElement>(null);
  const alertRef = useRef<HTMLDivElement>(null);
  const score = usePasswordScore(next);
  const weak = weakPasswordWarning(next, score);

  useEffect(() => {
    if (failure) alertRef.current?.scrollIntoView({ block: 'center' });
  }, [failure]);

  const validate = () => {
    const found: typeof errors = {};
    if (kind === 'change' && current === '') found.current = t`Enter your current password`;
    if (next === '') found.next = t`Enter a new password`;
    else found.next = passwordLengthIssue(next);
    if (confirm === '') found.confirm = t`Confirm your new password`;
    else if (confirm !== next) found.confirm = t`Passwords don't match`;
    setErrors(found);
    return !found.current && !found.next && !found.confirm;
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setFailure('');
    if (!validate()) return;
    setBusy(true);
    // The calls below are the passwords' one owner from here on: the fields let go of them at once.
    const typed = { current, next };
    setCurrent('');
    setNext('');
    setConfirm('');
    try {
      if (kind === 'change') {
        const verifying = verifyMasterPassword(typed.current);
        typed.current = '';
        if (!(await verifying)) {
          setErrors({ current: t`Current password is incorrect` });
          currentRef.current?.focus();
          return;
        }
      }
      const saving = kind === 'change' ? changeMasterPassword(typed.next) : setMasterPassword(typed.next);
      typed.next = '';
      await saving;
      onDone();
    } catch (err) {
      setFailure(describeError(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="flex flex-col gap-3 rounded-lg border border-border p-3"
      onSubmit={(e) => void submit(e)}
      noValidate
    >
      {failure ? (
        <div
          ref={alertRef}
          role="alert"
          className="rounded-md border border-destructive/50 p-2 text-xs text-destructive"
        >
          {failure}
        </div>
      ) : null}
      {kind === 'change' ? (
        <PasswordInput
          ref={currentRef}
          label={t`Current password`}
          value={current}
          autoFocus
          error={errors.current}
          onChange={(e) => setCurrent(e.currentTarget.value)}
        />
      ) : null}
      <div>
        <PasswordInput
          label={t`New password`}
          value={next}
          autoFocus={kind === 'set'}
          error={errors.next}
          onChange={(e) => setNext(e.currentTarget.value)}
        />
        <PasswordStrengthMeter value={next} />
      </div>
      <PasswordInput
        label={t`Confirm new password`}
        value={confirm}
        error={errors.confirm}
        onChange={(e) => setConfirm(e.currentTarget.value)}
      />
      {weak ? (
        <div className="flex flex-col gap-2">
          <p className="text-xs text-destructive">{weak}</p>
          <CheckboxField checked={acceptWeak} onChange={setAcceptWeak}>
            {t`Use this password anyway`}
          </CheckboxField>
        </div>
      ) : null}
      <div className="flex gap-2">
        <Button type="submit" variant="primary" disabled={busy || (weak !== undefined && !acceptWeak)}>
          {busy ? t`Saving…` : kind === 'change' ? t`Update password` : t`Set password`}
        </Button>
        <Button onClick={onClose} disabled={busy}>{t`Cancel`}</Button>
      </div>
    </form>
  );
}

function RecoveryCodeRow() {
  const { t } = useLingui();
  const { hasPasswordSlot, hasRecoveryCode, verifyMasterPassword, verifyWithWebauthnKey, generateRecoveryCode } =
    useVault();
  const [confirming, setConfirming] = useState(false);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [code, setCode] = useState<string | null>(null);

  const generate = async (proof: () => Promise<boolean>, refused: string) => {
    setBusy(true);
    setError('');
    try {
      if (!(await proof())) {
        setError(refused);
        return;
      }
      const fresh = await generateRecoveryCode();
      setConfirming(false);
      setPassword('');
      setCode(fresh);
    } catch (e) {
      setError(describeError(e));
    } finally {
      setBusy(false);
    }
  };

  const open = () => {
    setError('');
    if (hasPasswordSlot) setConfirming(true);
    else void generate(verifyWithWebauthnKey, t`Couldn't verify your key. Try again.`);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void generate(() => verifyMasterPassword(password), t`Incorrect master password`);
  };

  return (
    <SettingRow
      icon={<KeyIcon />}
      title={t`Recovery code`}
      subtitle={
        hasRecoveryCode
          ? t`A one-time backup code that unlocks your vault if you're locked out.`
          : t`No recovery code yet. Generate one as a backup way in.`
      }
      control={
        confirming ? null : (
          <Button size="sm" disabled={busy} onClick={open}>
            {busy && !hasPasswordSlot ? t`Tap your key…` : hasRecoveryCode ? t`Reset` : t`Generate`}
          </Button>
        )
      }
    >
      {hasRecoveryCode ? <RowNote>{t`Resetting invalidates your old code.`}</RowNote> : null}
      {confirming ? (
        <form className="flex flex-col gap-3 rounded-lg border border-border p-3" onSubmit={submit}>
          <p className="text-xs text-muted-foreground">
            {hasRecoveryCode
              ? t`Confirm your master password to reset the recovery code.`
              : t`Confirm your master password to generate the recovery code.`}
          </p>
          <PasswordInput
            label={t`Master password`}
            value={password}
            autoFocus
            onChange={(e) => setPassword(e.currentTarget.value)}
          />
          <div className="flex gap-2">
            <Button type="submit" variant="primary" disabled={busy || password === ''}>
              {busy ? t`Working…` : t`Confirm`}
            </Button>
            <Button
              disabled={busy}
              onClick={() => {
                setConfirming(false);
                setPassword('');
                setError('');
              }}
            >
              {t`Cancel`}
            </Button>
          </div>
        </form>
      ) : null}
      <RowNote tone="error">{error}</RowNote>
      <Modal open={code !== null} onClose={() => {}} dismissable={false} className="p-5">
        {code !== null ? (
          <RecoveryCodeStep
            code={code}
            title={t`Your new recovery code`}
            continueLabel={t`Done`}
            onContinue={() => setCode(null)}
          />
        ) : null}
      </Modal>
    </SettingRow>
  );
}
