import { useLingui } from '@lingui/react/macro';
import { ImportBackupSection } from './import-backup-section';

export function SettingsRoute() {
  const { t } = useLingui();
  return (
    <main className="mx-auto flex w-full max-w-2xl flex-1 flex-col gap-4 p-4">
      <h1 className="text-xl font-semibold">{t`Settings`}</h1>
      <ImportBackupSection />
    </main>
  );
}
