// The dialog that asks for the password of an exported file: the password with its strength, its confirmation,
// and the action that writes the file. A failure stays in the dialog; closing clears it.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { PasswordStrengthMeter } from './strength/PasswordStrengthMeter';
import { Modal } from '../session/Modal';
import { Button } from './Button';
import { PasswordInput } from './PasswordInput';
import { Spinner } from './Spinner';

export interface FilePasswordDialogProps {
  open: boolean;
  onClose(): void;
  title: string;
  description: string;
  detail?: string;
  submitLabel: string;
  busyLabel: string;
  /** Writes the file; on success the dialog closes through `onDone`. */
  onSubmit(password: string): Promise<void>;
  onDone(): void;
}

export function FilePasswordDialog({
  open,
  onClose,
  title,
  description,
  detail,
  submitLabel,
  busyLabel,
  onSubmit,
  onDone,
}: FilePasswordDialogProps) {
  const { t } = useLingui();
  const titleId = useId();
  const first = useRef<HTMLInputElement>(null);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (open) first.current?.focus();
  }, [open]);

  const clear = () => {
    setPassword('');
    setConfirm('');
    setError(null);
  };
  const cancel = () => {
    if (busy) return;
    clear();
    onClose();
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (password === '') return setError(t`Choose a password for the exported file.`);
    if (password !== confirm) return setError(t`Those passwords don't match.`);
    setError(null);
    setBusy(true);
    try {
      await onSubmit(password);
      clear();
      onDone();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : t`Couldn't write the file.`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={open} onClose={cancel} dismissable={!busy} className="p-5">
      <form aria-labelledby={titleId} onSubmit={(e) => void submit(e)} className="flex flex-col gap-3" noValidate>
        <h2 id={titleId} className="text-lg font-semibold">
          {title}
        </h2>
        <p className="text-sm text-muted-foreground">{description}</p>
        {detail ? <p className="text-sm text-muted-foreground">{detail}</p> : null}
        <div>
          <PasswordInput
            ref={first}
            label={t`Password for the file`}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          <PasswordStrengthMeter value={password} />
        </div>
        <PasswordInput
          label={t`Confirm password`}
          value={confirm}
          onChange={(e) => setConfirm(e.target.value)}
          error={error ?? undefined}
        />
        <div className="mt-1 flex justify-end gap-2">
          <Button onClick={cancel} disabled={busy}>
            {t`Cancel`}
          </Button>
          <Button type="submit" variant="primary" disabled={busy}>
            {busy ? <Spinner /> : null}
            {busy ? busyLabel : submitLabel}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
