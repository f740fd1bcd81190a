// The "Import & backup" section of the settings: restore and export the vault file, import from other managers,
// and the KeePass export, which says up front when this desktop cannot write it.
import { useLingui } from '@lingui/react/macro';
import { useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { Spinner } from '../../components/Spinner';
import { useToast } from '../../components/ToastProvider';
import { usePlatform } from '../../platform/PlatformProvider';
import { kdbxExportUnavailable } from '../../session/export';
import { useVaultActions } from '../../session/VaultProvider';

function Row({ title, subtitle, action }: { title: string; subtitle: string; action: ReactNode }) {
  return (
    <li className="flex items-center gap-3 py-3">
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="text-sm font-medium text-foreground">{title}</span>
        <span className="text-xs text-muted-foreground">{subtitle}</span>
      </div>
      {action}
    </li>
  );
}

export function ImportBackupSection() {
  const { t } = useLingui();
  const platform = usePlatform();
  const { shell } = platform;
  const { exportVault } = useVaultActions();
  const toast = useToast();
  const [exporting, setExporting] = useState(false);
  const [exportError, setExportError] = useState('');
  const canExport = typeof shell.exportBytes === 'function';

  // A failed backup must not look like a saved one; a cancelled save dialog says nothing.
  const exportBackup = async () => {
    setExportError('');
    setExporting(true);
    try {
      const saved = await exportVault();
      if (saved !== null) {
        const file = saved.split('/').pop() ?? saved;
        toast.show({ message: t`Backup saved as ${file}.`, variant: 'success' });
      }
    } catch (e) {
      setExportError(describeError(e));
    } finally {
      setExporting(false);
    }
  };

  return (
    <section aria-labelledby="settings-import-backup" className="flex flex-col gap-2">
      <h2 id="settings-import-backup" className="text-base font-semibold">
        {t`Import & backup`}
      </h2>
      <div role="group" aria-label={shell.appName} className="flex flex-col">
        <h3 className="text-xs font-medium tracking-wide text-muted-foreground uppercase">{shell.appName}</h3>
        <ul className="flex flex-col divide-y divide-border">
          <Row
            title={t`Import a backup`}
            subtitle={t`Restore an encrypted .corvane backup. This replaces the vault on this device.`}
            action={<Button onClick={() => void shell.openSetup('restore')}>{t`Restore`}</Button>}
          />
          {canExport ? (
            <Row
              title={t`Export a backup`}
              subtitle={t`Save an encrypted .corvane copy of your vault. It still needs your master password to open.`}
              action={
                <Button
                  aria-label={t`Export an encrypted backup`}
                  disabled={exporting}
                  onClick={() => void exportBackup()}
                >
                  {exporting ? <Spinner /> : null}
                  {t`Export`}
                </Button>
              }
            />
          ) : null}
        </ul>
        {exportError ? (
          <p role="alert" className="text-sm break-words text-destructive">
            {exportError}
          </p>
        ) : null}
      </div>
      <hr className="border-border" />
      <div role="group" aria-label={t`Other vendors`} className="flex flex-col">
        <h3 className="text-xs font-medium tracking-wide text-muted-foreground uppercase">{t`Other vendors`}</h3>
        <ul className="flex flex-col divide-y divide-border">
          <Row
            title={t`Import from another manager`}
            subtitle={t`Bring entries in from 1Password, Bitwarden, KeePass, Proton Pass, Apple or Google`}
            action={<Button onClick={() => void shell.openSetup('import')}>{t`Import`}</Button>}
          />
          {canExport ? (
            <Row
              title={t`Export as KeePass`}
              subtitle={kdbxExportUnavailable(platform)}
              action={
                <Button aria-label={t`Export as KeePass`} disabled>
                  {t`Export`}
                </Button>
              }
            />
          ) : null}
        </ul>
      </div>
    </section>
  );
}
