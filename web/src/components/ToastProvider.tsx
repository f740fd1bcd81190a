import { useLingui } from '@lingui/react/macro';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { joinClassNames } from './classNames';

export type ToastVariant = 'success' | 'error' | 'info';

export interface ToastInput {
  message: string;
  variant?: ToastVariant;
  icon?: ReactNode;
  /** 0 or less keeps the toast until it is dismissed. */
  durationMs?: number;
}

export interface Toast extends ToastInput {
  id: number;
  variant: ToastVariant;
}

export interface ToastApi {
  show(toast: ToastInput): number;
  dismiss(id: number): void;
}

export const DEFAULT_TOAST_MS = 4_000;

const ToastContext = createContext<ToastApi | null>(null);

const GROUND: Record<ToastVariant, string> = {
  success: 'bg-green-600 text-white',
  error: 'bg-destructive text-destructive-foreground',
  info: 'bg-muted text-foreground border border-border',
};

export function ToastProvider({ children }: { children?: ReactNode }) {
  const { t } = useLingui();
  const [toasts, setToasts] = useState<Toast[]>([]);
  const shown = useRef<Toast[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  const dismiss = useCallback((id: number) => {
    clearTimeout(timers.current.get(id));
    timers.current.delete(id);
    shown.current = shown.current.filter((toast) => toast.id !== id);
    setToasts(shown.current);
  }, []);

  const show = useCallback(
    (input: ToastInput) => {
      const id = nextId.current++;
      const toast: Toast = { ...input, id, variant: input.variant ?? 'info' };
      // The same message in the same variant already on screen is not shown twice.
      if (shown.current.some((s) => s.message === toast.message && s.variant === toast.variant)) return id;
      shown.current = [...shown.current, toast];
      setToasts(shown.current);
      const duration = input.durationMs ?? DEFAULT_TOAST_MS;
      if (duration > 0)
        timers.current.set(
          id,
          setTimeout(() => dismiss(id), duration),
        );
      return id;
    },
    [dismiss],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const api = useMemo<ToastApi>(() => ({ show, dismiss }), [show, dismiss]);

  return (
    <ToastContext value={api}>
      {children}
      <div className="pointer-events-none fixed inset-x-0 bottom-4 z-[60] flex flex-col items-center gap-2 px-4">
        {toasts.map((toast) => (
          <div
            key={toast.id}
            role="status"
            aria-live="polite"
            className={joinClassNames(
              'pointer-events-auto flex max-w-md items-center gap-2 rounded-lg px-3 py-2 text-sm shadow-lg',
              GROUND[toast.variant],
            )}
          >
            {toast.icon ? <span aria-hidden="true">{toast.icon}</span> : null}
            <span className="flex-1">{toast.message}</span>
            <button
              type="button"
              aria-label={t`Dismiss`}
              onClick={() => dismiss(toast.id)}
              className="rounded px-1 text-base leading-none opacity-80 hover:opacity-100"
            >
              ×
            </button>
          </div>
        ))}
      </div>
    </ToastContext>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast called outside ToastProvider');
  return api;
}
