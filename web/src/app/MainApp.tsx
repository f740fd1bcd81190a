import { BackupTickWatch } from '../features/backups';
import { syncGroupModule } from '../features/sync/sync-group';
import { FeatureFlagsDialogHost } from '../features/flags/FeatureFlagsDialog';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { PrefsProvider } from '../session/PrefsProvider';
import { VaultProvider } from '../session/VaultProvider';
import { VaultRegistryProvider } from '../session/VaultRegistryProvider';
import { AutoLockWatch } from './auto-lock-watch';
import { ThemeProvider } from '../theme/ThemeProvider';
import { ErrorBoundary } from './ErrorBoundary';
import { PopOutProvider } from './PopOutProvider';
import { RouterHost, type HandOvers } from './RouterHost';
import { ToastProvider } from '../components/ToastProvider';

/** The main application: the page-wide providers around the router. Mounted afresh after each setup screen. */
export function MainApp(handOvers: HandOvers) {
  return (
    <ErrorBoundary>
      <LanguageProvider>
        <ThemeProvider>
          <ToastProvider>
            <FeatureFlagsDialogHost />
            <VaultRegistryProvider>
              <VaultProvider deviceSync={syncGroupModule}>
                <PrefsProvider>
                  <PopOutProvider>
                    <RouterHost {...handOvers} />
                    <AutoLockWatch />
                    <BackupTickWatch />
                  </PopOutProvider>
                </PrefsProvider>
              </VaultProvider>
            </VaultRegistryProvider>
          </ToastProvider>
        </ThemeProvider>
      </LanguageProvider>
    </ErrorBoundary>
  );
}
