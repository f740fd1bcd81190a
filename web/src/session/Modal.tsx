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

const FOCUSABLE =
  'input:not(:disabled):not([type="hidden"]),select:not(:disabled),textarea:not(:disabled),button:not(:disabled),[href]';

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
  const dialog = useRef<HTMLDivElement>(null);

  // The focus moves into the dialog when it opens (unless a field there took it already) and goes back to what
  // opened it when it closes, instead of falling to the page body.
  // Read while rendering the opening: by the time effects run, a field in the dialog may hold the focus.
  const opener = useRef<Element | null>(null);
  if (open && opener.current === null) opener.current = document.activeElement ?? document.body;
  useLayoutEffect(() => {
    if (!open) return;
    const panel = dialog.current;
    return () => {
      const back = opener.current;
      opener.current = null;
      const now = document.activeElement;
      if (back instanceof HTMLElement && back.isConnected && (!now || now === document.body || panel?.contains(now)))
        back.focus();
    };
  }, [open]);
  useEffect(() => {
    const el = dialog.current;
    if (!open || !el || el.contains(document.activeElement)) return;
    (el.querySelector<HTMLElement>(FOCUSABLE) ?? el).focus();
  }, [open]);
  const ownId = useId();

  // The dialog is named by its first heading, for whoever cannot see it.
  useLayoutEffect(() => {
    const el = dialog.current;
    const heading = el?.querySelector('h1, h2, h3');
    if (!el || !heading || el.hasAttribute('aria-label')) return;
    if (!heading.id) heading.id = `${ownId}-title`;
    el.setAttribute('aria-labelledby', heading.id);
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
        ref={dialog}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        className={join(
          'relative w-full max-w-md rounded-xl border border-border bg-card shadow-xl outline-none',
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
