// Keeps a login's breach record fresh while its detail screen is open: a login never checked, or last checked more
// than a week ago, is checked once per visit. The answer is stored by the session only while the login still holds
// the password that was checked, so an edit made meanwhile is never overwritten.
import { useEffect, useRef } from 'react';
import type { VaultEntry } from '../../core/vault';
import { checkBreach, needsBreachRecheck } from './breach';
import { usePrefs } from '../../session/PrefsProvider';
import { useVaultActions } from '../../session/VaultProvider';

export function useBreachRecheck(entry: VaultEntry): void {
  const { prefs, loaded } = usePrefs();
  const { recordBreach } = useVaultActions();
  const enabled = prefs.breachCheckEnabled;
  const sent = useRef<string | undefined>(undefined);

  useEffect(() => {
    if (entry.type !== 'login' || !loaded || !enabled || sent.current === entry.id) return;
    if (!needsBreachRecheck(entry.breach, Date.now())) return;
    sent.current = entry.id;
    const { id, password } = entry;
    void checkBreach(password).then((record) => {
      if (!record) return;
      recordBreach(id, password, record).catch((e: unknown) =>
        console.warn('[vault] could not store the breach check:', e),
      );
    });
  }, [entry, loaded, enabled, recordBreach]);
}
