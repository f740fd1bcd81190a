import { lazy, Suspense, useEffect, useState } from 'react';
import { CentredSpinner } from '../components/Spinner';
import type { DesktopPlatform } from '../platform/desktop';
import { invoke, listen } from '../platform/transport';
import { MainApp } from './MainApp';
import { loadSetupScreens, preloadLaterScreens } from './later-screens';
import { listenForUpdateRequests, runDueBackups, scheduleStartupUpdateCheck, watchLockForSync } from './neighbours';
import type { SetupScreen } from './SetupScreens';

const SetupScreens = lazy(() => loadSetupScreens().then((m) => ({ default: m.SetupScreens })));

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
      preloadLaterScreens(),
    ];
    return () => {
      for (const stop of undo) stop();
    };
  }, [platform]);

  if (screen === 'app') return <MainApp />;
  return (
    <Suspense fallback={<CentredSpinner />}>
      <SetupScreens screen={screen} onDone={() => setScreen('app')} />
    </Suspense>
  );
}
