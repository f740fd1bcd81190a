// The modal of one confirmed operation: while the operation runs nothing can close it, and a failure stays in it.
import { useLingui } from '@lingui/react/macro';
import { useId, useState, type ReactNode } from 'react';
import { Modal } from '../session/Modal';
import { Button } from './Button';
import { Spinner } from './Spinner';

export interface ConfirmDialogProps {
  open: boolean;
  onClose: () => void;
  title: string;
  children?: ReactNode;
  confirmLabel: string;
  busyLabel: string;
  destructive?: boolean;
  /** Runs on confirm; a thrown value is shown in the error line and the dialog stays open. */
  onConfirm: () => Promise<void> | void;
}

export function ConfirmDialog({
  open,
  onClose,
  title,
  children,
  confirmLabel,
  busyLabel,
  destructive = false,
  onConfirm,
}: ConfirmDialogProps) {
  const { t } = useLingui();
  const titleId = useId();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const close = () => {
    if (busy) return;
    setError(null);
    onClose();
  };

  const confirm = async () => {
    setError(null);
    setBusy(true);
    try {
      await onConfirm();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={open} onClose={close} dismissable={!busy} className="p-5">
      <div aria-labelledby={titleId} className="flex flex-col gap-3">
        <h2 id={titleId} className="text-lg font-semibold">
          {title}
        </h2>
        <div className="flex flex-col gap-2 text-sm text-muted-foreground">{children}</div>
        {error !== null ? (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        ) : null}
        <div className="mt-1 flex justify-end gap-2">
          <Button onClick={close} disabled={busy}>
            {t`Cancel`}
          </Button>
          <Button variant={destructive ? 'destructive' : 'primary'} onClick={() => void confirm()} disabled={busy}>
            {busy ? <Spinner /> : null}
            {busy ? busyLabel : confirmLabel}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
