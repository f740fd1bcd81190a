import { LanguageProvider } from '../i18n/LanguageProvider';
import { ImportShell } from '../features/import/ImportShell';
import { syncGroupModule } from '../features/sync/sync-group';
import { RestoreScreen } from '../screens/setup/RestoreScreen';
import { SetupHost } from '../screens/setup/SetupHost';
import { VaultProvider } from '../session/VaultProvider';
import { VaultRegistryProvider } from '../session/VaultRegistryProvider';
import { ThemeProvider } from '../theme/ThemeProvider';
import { ErrorBoundary } from './ErrorBoundary';

export type SetupScreen = 'setup' | 'import' | 'restore';

function screenFromQuery(): SetupScreen {
  const wanted = new URLSearchParams(location.search).get('screen');
  return wanted === 'import' || wanted === 'restore' ? wanted : 'setup';
}

/** The setup screens with a vault session of their own (no toasts, preferences or router). */
export function SetupScreens({ screen, onDone }: { screen?: SetupScreen | undefined; onDone: () => void }) {
  const shown = screen ?? screenFromQuery();
  return (
    <ErrorBoundary>
      <LanguageProvider>
        <ThemeProvider>
          <VaultRegistryProvider>
            <VaultProvider deviceSync={syncGroupModule}>
              {shown === 'import' ? (
                <ImportShell onClose={onDone} />
              ) : shown === 'restore' ? (
                <RestoreScreen onClose={onDone} />
              ) : (
                <SetupHost onComplete={onDone} />
              )}
            </VaultProvider>
          </VaultRegistryProvider>
        </ThemeProvider>
      </LanguageProvider>
    </ErrorBoundary>
  );
}
