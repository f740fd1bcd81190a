// Start at login is the system's state, not a preference: one value for the whole page, shared by every user of
// the hook (Settings → General's switch, the backups' prompt); the error stays with the user whose change failed.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { describeError } from './describeError';
import { usePlatform } from '../platform/PlatformProvider';

let shared: boolean | null = null;
const listeners = new Set<() => void>();
function share(next: boolean | null) {
  shared = next;
  for (const listener of listeners) listener();
}
function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export interface AutostartValue {
  available: boolean;
  enabled: boolean | null;
  error: string | null;
  setEnabled(on: boolean): Promise<void>;
}

export function useAutostart(): AutostartValue {
  const { shell } = usePlatform();
  const autostart = shell.autostart as typeof shell.autostart | undefined;
  const enabled = useSyncExternalStore(subscribe, () => shared);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!autostart) return;
    let live = true;
    autostart.isEnabled().then(
      (on) => live && share(on),
      () => live && share(null),
    );
    return () => {
      live = false;
    };
  }, [autostart]);

  const setEnabled = useCallback(
    async (on: boolean) => {
      if (!autostart) return;
      const before = shared;
      share(on);
      setError(null);
      try {
        await autostart.setEnabled(on);
        share(await autostart.isEnabled());
      } catch (e) {
        share(before);
        setError(describeError(e));
      }
    },
    [autostart],
  );

  return { available: autostart !== undefined, enabled, error, setEnabled };
}
