import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { VaultEntry } from '../core/vault';
import { deviceLabelFor } from '../platform/desktop';
import { usePlatform } from '../platform/PlatformProvider';
import { bindActions } from './actions';
import type { DeviceSyncModule } from './deviceSync';
import { sessionTexts } from './messages';
import type { SyncedSettingsValue, VaultActions, VaultState } from './types';
import { VaultSession } from './vault-session';
import { useVaultRegistryStore } from './VaultRegistryProvider';

const StateContext = createContext<VaultState | null>(null);
const ActionsContext = createContext<VaultActions | null>(null);

const lockedSettings: SyncedSettingsValue = {
  settings: undefined,
  ready: false,
  set: () => Promise.reject(new Error(sessionTexts.syncedSettingsLocked())),
};
const SyncedSettingsContext = createContext<SyncedSettingsValue>(lockedSettings);

/**
 * The vault session of the active vault; sits inside `VaultRegistryProvider`. `deviceSync`: the sync feature's
 * group actions (without it the vault has no sync group).
 */
export function VaultProvider({ children, deviceSync }: { children?: ReactNode; deviceSync?: DeviceSyncModule }) {
  const platform = usePlatform();
  const registry = useVaultRegistryStore();
  if (!registry) throw new Error('VaultProvider called outside VaultRegistryProvider');
  const [session] = useState(() => new VaultSession(platform, registry, deviceSync));
  useEffect(() => session.start(), [session]);
  const snapshot = useSyncExternalStore(session.subscribe, session.getSnapshot);
  const actions = useMemo(() => bindActions(session), [session]);
  const unlocked = !snapshot.state.isLocked;
  const synced = useMemo<SyncedSettingsValue>(
    () => ({ settings: unlocked ? snapshot.settings : undefined, ready: unlocked, set: session.setSetting }),
    [session, snapshot.settings, unlocked],
  );
  return (
    <StateContext value={snapshot.state}>
      <ActionsContext value={actions}>
        <SyncedSettingsContext value={synced}>{children}</SyncedSettingsContext>
      </ActionsContext>
    </StateContext>
  );
}

export function useVaultState(): VaultState {
  const state = useContext(StateContext);
  if (!state) throw new Error('useVaultState called outside VaultProvider');
  return state;
}

export function useVaultActions(): VaultActions {
  const actions = useContext(ActionsContext);
  if (!actions) throw new Error('useVaultActions called outside VaultProvider');
  return actions;
}

export function useVault(): VaultState & VaultActions {
  const state = useVaultState();
  const actions = useVaultActions();
  return useMemo(() => ({ ...state, ...actions }), [state, actions]);
}

export function useSyncedSettings(): SyncedSettingsValue {
  return useContext(SyncedSettingsContext);
}

/** The session when there is one; for parts that also work without it (the auto-lock timer). */
export function useOptionalVault(): { state: VaultState; actions: VaultActions } | null {
  const state = useContext(StateContext);
  const actions = useContext(ActionsContext);
  return state && actions ? { state, actions } : null;
}

export function desktopDeviceLabel(userAgent: string): string {
  return deviceLabelFor(userAgent);
}

export function isLoginEntry(entry: VaultEntry): boolean {
  return entry.type === 'login';
}
