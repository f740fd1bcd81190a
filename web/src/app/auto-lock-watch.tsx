import { useEffect } from 'react';
import { usePrefs } from '../session/PrefsProvider';
import { startAutoLock } from '../session/auto-lock';
import { useOptionalVault } from '../session/VaultProvider';

/**
 * Locks the open vault by the "Auto-lock timeout" preference. Watches only while the vault is open, so no timer
 * runs while it is locked, and starts again on every change of the preference.
 */
export function AutoLockWatch() {
  const minutes = usePrefs().prefs.autoLockMinutes;
  const vault = useOptionalVault();
  const unlocked = vault ? !vault.state.isLocked : false;
  const lock = vault?.actions.lock;
  useEffect(() => {
    if (!unlocked || !lock) return;
    return startAutoLock(minutes, () => {
      lock({ auto: true }).catch((e: unknown) => console.warn('[vault] auto-lock failed:', e));
    });
  }, [unlocked, lock, minutes]);
  return null;
}
