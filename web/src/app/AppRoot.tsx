import { useEffect, useState } from 'react';
import type { DesktopPlatform } from '../platform/desktop';
import { invoke, listen } from '../platform/transport';
import { MainApp } from './MainApp';
import { listenForUpdateRequests, runDueBackups, scheduleStartupUpdateCheck, watchLockForSync } from './neighbours';
import { SetupScreens, type SetupScreen } from './SetupScreens';

export type RootScreen = 'app' | SetupScreen;

/** Switches between the main application and the setup screens, each with its own provider tree. */
export function AppRoot({ platform }: { platform: DesktopPlatform }) {
  const [screen, setScreen] = useState<RootScreen>('app');

  useEffect(() => {
    // Stays registered for the page's life: the opener is how every screen reaches the setup screens.
    platform.registerSetupOpener((wanted) => setScreen(wanted === 'import' || wanted === 'restore' ? wanted : 'setup'));
    const undo = [
      watchLockForSync(platform),
      listen('backup://tick', () => {
        runDueBackups(platform).catch((e: unknown) => console.warn('[corvane] backup tick failed:', e));
      }),
      scheduleStartupUpdateCheck(platform),
      listenForUpdateRequests(platform),
      platform.onLockStateChange((locked) => {
        if (locked) invoke('spotlight_hide').catch(() => {});
      }),
    ];
    return () => {
      for (const stop of undo) stop();
    };
  }, [platform]);

  if (screen === 'app') return <MainApp />;
  return <SetupScreens screen={screen} onDone={() => setScreen('app')} />;
}
