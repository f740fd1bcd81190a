import { useLingui } from '@lingui/react/macro';
import { Button } from '../../components/Button';

/** The import screen's frame; importing itself comes with the import feature. */
export function ImportShell({ onClose }: { onClose: () => void }) {
  const { t } = useLingui();
  return (
    <main className="flex min-h-screen items-center justify-center bg-background p-6 text-foreground">
      <div className="flex w-full max-w-md flex-col gap-3">
        <h1 className="text-xl font-semibold">{t`Import`}</h1>
        <p className="text-sm text-muted-foreground">{t`This screen isn't available in this build yet.`}</p>
        <Button onClick={onClose}>{t`Close`}</Button>
      </div>
    </main>
  );
}
