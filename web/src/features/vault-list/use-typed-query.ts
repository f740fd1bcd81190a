// The search text as typed: the field and the list follow it in the key's own render, and the address takes it once
// typing pauses (a new address makes the router match and render the screen again: a cost no key should wait on).
import { useCallback, useEffect, useRef, useState } from 'react';

export interface TypedQuery {
  value: string;
  set(q: string): void;
  /** Writes a query still waiting now; resolves once the address holds it (before leaving the list for a screen the
   *  way back returns from). */
  flush(): Promise<void>;
}

/** Runs `run` after `ms`; returns a cancel. */
export type Later = (run: () => void, ms: number) => () => void;

const timer: Later = (run, ms) => {
  const id = setTimeout(run, ms);
  return () => clearTimeout(id);
};

export const WRITE_AFTER_MS = 400;

/**
 * `fromAddress` is the query the address holds; `write` puts a query there. A query the address gets from elsewhere
 * (a link to the list with a tag) replaces the typed one; the address catching up with keys already typed does not.
 * A write still waiting when the list goes away is dropped: the address then belongs to the next screen.
 */
export function useTypedQuery(
  fromAddress: string,
  write: (change: { q: string }) => Promise<void>,
  later: Later = timer,
): TypedQuery {
  const [value, setValue] = useState(fromAddress);
  const latest = useRef(fromAddress);
  // Queries written and not yet seen back, oldest first.
  const pending = useRef<string[]>([]);
  const cancel = useRef<(() => void) | undefined>(undefined);
  useEffect(() => () => cancel.current?.(), []);

  const flush = useCallback(async () => {
    if (!cancel.current) return;
    cancel.current();
    cancel.current = undefined;
    pending.current.push(latest.current);
    await write({ q: latest.current });
  }, [write]);

  const set = useCallback(
    (q: string) => {
      setValue(q);
      latest.current = q;
      cancel.current?.();
      cancel.current = later(() => void flush(), WRITE_AFTER_MS);
    },
    [later, flush],
  );

  useEffect(() => {
    const at = pending.current.indexOf(fromAddress);
    if (at >= 0) {
      pending.current.splice(0, at + 1);
      return;
    }
    // From elsewhere: it wins over keys not yet written.
    pending.current = [];
    cancel.current?.();
    cancel.current = undefined;
    latest.current = fromAddress;
    setValue(fromAddress);
  }, [fromAddress]);
  return { value, set, flush };
}
