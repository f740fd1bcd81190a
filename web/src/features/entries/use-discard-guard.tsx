// Asks "Discard changes?" before a changed entry form is left: by its Cancel or Escape, the header's Back, or any
// route change inside the unlocked screens. Locking is never held up (the vault's data must go).
import { useLingui } from '@lingui/react/macro';
import { useBlocker, useNavigate, useRouter, type NavigateOptions } from '@tanstack/react-router';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ConfirmDialog } from '../../components/confirm-dialog';
import { leaveThrough, setLeaveGuard } from '../../components/form/leave-guard';
import { previousPath } from '../../components/history-trail';

export interface DiscardGuard {
  /** The question, to render with the form. */
  dialog: ReactNode;
  /** Leaves the form for its way out, asking first when it is changed. */
  cancel: () => void;
  /** Leaves the saved form for its way out. */
  leaveSaved: () => void;
}

const UNLOCKED_ROUTES = '/_app/';

/** `way` is where the form leads out to: the form's place in history is never left behind, so Back after leaving goes
 * where the user was before (back to `way` when the form was opened from it, else `way` in the form's place). */
export function useDiscardGuard(dirty: boolean, way: NavigateOptions): DiscardGuard {
  const { t } = useLingui();
  const router = useRouter();
  const navigate = useNavigate();
  const [answer, setAnswer] = useState<((leave: boolean) => void) | null>(null);
  const dirtyNow = useRef(dirty);
  dirtyNow.current = dirty;
  // Saved, or the changes were given up: nothing is left to ask about.
  const settled = useRef(false);
  const mustAsk = () => dirtyNow.current && !settled.current;

  const ask = useCallback(
    () =>
      new Promise<boolean>((resolve) => {
        setAnswer(() => (leave: boolean) => {
          setAnswer(null);
          if (leave) settled.current = true;
          resolve(leave);
        });
      }),
    [],
  );

  useBlocker({
    shouldBlockFn: async ({ next }) => {
      if (!mustAsk() || !next.routeId.startsWith(UNLOCKED_ROUTES)) return false;
      return !(await ask());
    },
    enableBeforeUnload: false,
  });
  useEffect(() => setLeaveGuard(async () => !mustAsk() || ask()), [ask]);

  const goOut = () => {
    if (previousPath(router.history) === router.buildLocation(way).pathname) router.history.back();
    else void navigate({ ...way, replace: true });
  };

  const dialog = (
    <ConfirmDialog
      open={answer !== null}
      onClose={() => answer?.(false)}
      title={t`Discard changes?`}
      confirmLabel={t`Discard`}
      busyLabel={t`Discard`}
      destructive
      onConfirm={() => answer?.(true)}
    >
      <p>{t`The changes you made here are not saved yet.`}</p>
    </ConfirmDialog>
  );

  return {
    dialog,
    cancel: () => leaveThrough(goOut),
    leaveSaved: () => {
      settled.current = true;
      goOut();
    },
  };
}
