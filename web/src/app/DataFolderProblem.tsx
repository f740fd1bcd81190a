// Shown instead of every screen when the vault registry cannot be read: without it no screen can work, and a blank
// window would leave the user guessing.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';
import { Button } from '../components/Button';

export function DataFolderProblem({ message, onRetry }: { message: string; onRetry: () => Promise<void> }) {
  const { t } = useLingui();
  const [trying, setTrying] = useState(false);
  const retry = async () => {
    setTrying(true);
    try {
      await onRetry();
    } catch {
      // The message above is replaced with the new reason.
    } finally {
      setTrying(false);
    }
  };
  return (
    <main className="flex min-h-screen items-center justify-center bg-background p-6">
      <section role="alert" aria-labelledby="data-folder-problem" className="flex max-w-md flex-col gap-3">
        <h1 id="data-folder-problem" className="text-lg font-semibold text-foreground">
          {t`Corvane can't use its data folder`}
        </h1>
        <p className="text-sm text-muted-foreground">{message}</p>
        <p className="text-sm text-muted-foreground">
          {t`Nothing was changed. Free some space or fix the folder's permissions, then try again.`}
        </p>
        <div>
          <Button onClick={() => void retry()} disabled={trying}>
            {t`Try again`}
          </Button>
        </div>
      </section>
    </main>
  );
}
