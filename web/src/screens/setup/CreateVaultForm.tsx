import { useLingui } from '@lingui/react/macro';
import { useEffect, useState } from 'react';
import { useForm, useWatch } from 'react-hook-form';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { PasswordInput } from '../../components/PasswordInput';
import { TextField } from '../../components/TextField';
import { passwordLengthIssue, weakPasswordWarning } from '../../components/strength/checks';
import { scorePassword, type Score } from '../../components/strength/estimator';
import { PasswordStrengthMeter } from '../../components/strength/PasswordStrengthMeter';
import { useWeakPasswordWarning } from '../../components/strength/usePasswordScore';
import { useVaultActions } from '../../session/VaultProvider';

interface CreateFields {
  label: string;
  masterPassword: string;
  confirmPassword: string;
}

export interface CreateVaultFormProps {
  adding: boolean;
  onBusyChange: (busy: boolean) => void;
  onCreated: (recoveryCode: string) => void;
  /** For tests: rates without the real estimator. */
  scorer?: (password: string) => Promise<Score>;
}

export function CreateVaultForm({ adding, onBusyChange, onCreated, scorer }: CreateVaultFormProps) {
  const { t } = useLingui();
  const { createVault } = useVaultActions();
  const form = useForm<CreateFields>({ defaultValues: { label: '', masterPassword: '', confirmPassword: '' } });
  const { errors } = form.formState;
  const password = useWatch({ control: form.control, name: 'masterPassword' });
  const { isSubmitted } = form.formState;
  // After the first submit the confirmation is checked again whenever either field changes, so "passwords don't
  // match" goes as soon as the two agree, whichever of them was corrected.
  useEffect(() => {
    if (isSubmitted) void form.trigger('confirmPassword');
  }, [password, isSubmitted, form]);
  const warning = useWeakPasswordWarning(password, scorer);
  const [acknowledged, setAcknowledged] = useState(false);
  const [busy, setBusy] = useState(false);
  const [submitError, setSubmitError] = useState<string | undefined>();

  const setBusyBoth = (on: boolean) => {
    setBusy(on);
    onBusyChange(on);
  };

  const submit = form.handleSubmit(async (values) => {
    setSubmitError(undefined);
    setBusyBoth(true);
    try {
      // A password typed and sent before its score arrived is rated here, so a weak one is never taken unconfirmed.
      const score = await (scorer ?? scorePassword)(values.masterPassword).catch(() => undefined);
      if (weakPasswordWarning(values.masterPassword, score) !== undefined && !acknowledged) return;
      // The call is the password's one owner from here on: the fields and the form's state let go of it at once.
      const creating = createVault(values.masterPassword, adding ? values.label : '');
      values.masterPassword = values.confirmPassword = '';
      form.reset({ label: values.label, masterPassword: '', confirmPassword: '' });
      const code = await creating;
      onCreated(code);
    } catch (e) {
      setSubmitError(describeError(e));
    } finally {
      setBusyBoth(false);
    }
  });

  return (
    <form noValidate onSubmit={(e) => void submit(e)} className="flex flex-col gap-4">
      <section className="flex flex-col gap-4 rounded-xl border border-border bg-card p-4">
        <h2 className="text-base font-semibold">{t`Master password`}</h2>
        {adding ? (
          <TextField
            label={t`Vault name`}
            placeholder={t`Optional (e.g. Work)`}
            autoComplete="off"
            {...form.register('label')}
          />
        ) : null}
        <div>
          <PasswordInput
            label={t`Master password`}
            autoFocus
            error={errors.masterPassword?.message}
            {...form.register('masterPassword', {
              required: t`Choose a master password`,
              validate: (value) => passwordLengthIssue(value) ?? true,
            })}
          />
          <PasswordStrengthMeter value={password} {...(scorer ? { scorer } : {})} />
        </div>
        <PasswordInput
          label={t`Confirm master password`}
          error={errors.confirmPassword?.message}
          {...form.register('confirmPassword', {
            required: t`Re-enter the password`,
            validate: (value, all) => value === all.masterPassword || t`passwords don't match`,
          })}
        />
        {warning ? (
          <div className="flex flex-col gap-2 rounded-lg border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-700 dark:bg-amber-950/40 dark:text-amber-200">
            <p role="alert">⚠ {warning}</p>
            <label className="flex items-center gap-2 text-sm">
              <input type="checkbox" checked={acknowledged} onChange={(e) => setAcknowledged(e.target.checked)} />
              {t`Use this password anyway`}
            </label>
          </div>
        ) : null}
        <p className="text-xs text-muted-foreground">
          ⚠{' '}
          {t`There's no vendor reset. Memorize this password and keep the recovery code you'll get next somewhere safe. If you lose both, your vault can't be recovered.`}
        </p>
      </section>
      <div className="sticky bottom-0 z-10 -mx-1 flex items-center gap-3 border-t border-border bg-background px-1 py-3">
        <p
          role={submitError ? 'alert' : undefined}
          title={submitError}
          className="min-w-0 flex-1 truncate text-sm text-destructive"
        >
          {submitError}
        </p>
        <Button type="submit" variant="primary" disabled={busy || (warning !== undefined && !acknowledged)}>
          {busy ? t`Creating…` : t`Create vault`}
        </Button>
      </div>
    </form>
  );
}
