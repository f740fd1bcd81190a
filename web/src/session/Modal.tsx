import { useLingui } from '@lingui/react/macro';
import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  dismissable?: boolean;
  className?: string;
  backdropClassName?: string;
  children?: ReactNode;
}

const join = (...classes: (string | undefined)[]) => classes.filter(Boolean).join(' ');

/** The pages' modal dialog: rendered into the body over a backdrop; the page behind does not scroll. */
export function Modal({
  open,
  onClose,
  dismissable = true,
  className,
  backdropClassName = 'bg-black/50 backdrop-blur-sm',
  children,
}: ModalProps) {
  const { t } = useLingui();
  const box = useRef<HTMLDivElement>(null);
  const ownId = useId();

  // The dialog is named by its first heading, for whoever cannot see it.
  useLayoutEffect(() => {
    const dialog = box.current;
    const heading = dialog?.querySelector('h1, h2, h3');
    if (!dialog || !heading || dialog.hasAttribute('aria-label')) return;
    if (!heading.id) heading.id = `${ownId}-title`;
    dialog.setAttribute('aria-labelledby', heading.id);
  });

  useEffect(() => {
    if (!open) return;
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = previous;
    };
  }, [open]);

  useEffect(() => {
    if (!open || !dismissable) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, dismissable, onClose]);

  if (!open) return null;
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <button
        type="button"
        aria-label={t`Close`}
        tabIndex={-1}
        className={join('absolute inset-0', backdropClassName)}
        onClick={() => {
          if (dismissable) onClose();
        }}
      />
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        className={join(
          'relative w-full max-w-md rounded-xl border border-border bg-card shadow-xl',
          'max-h-[calc(100vh-2rem)] overflow-y-auto',
          className,
        )}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
