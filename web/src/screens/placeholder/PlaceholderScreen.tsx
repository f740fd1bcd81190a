import { useLingui } from '@lingui/react/macro';
import { useEffect, useState } from 'react';
import { usePlatform } from '../../platform/PlatformProvider';
import { invoke } from '../../platform/transport';

type Status = { state: 'starting' } | { state: 'ready'; version: string } | { state: 'failed'; message: string };

/** Stands in for the main window's screens until they exist; shows that the native core answers. */
export function PlaceholderScreen() {
  const { t } = useLingui();
  const { shell } = usePlatform();
  const [status, setStatus] = useState<Status>({ state: 'starting' });

  useEffect(() => {
    let live = true;
    invoke('core_version').then(
      (version) => live && setStatus({ state: 'ready', version }),
      (e: unknown) => live && setStatus({ state: 'failed', message: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
  }, []);

  let text: string;
  switch (status.state) {
    case 'starting':
      text = t`Starting…`;
      break;
    case 'ready': {
      const { version } = status;
      text = t`Core ${version} ready`;
      break;
    }
    case 'failed': {
      const { message } = status;
      text = t`Core unavailable: ${message}`;
      break;
    }
  }

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-3 bg-background text-foreground">
      <h1 className="text-4xl font-semibold tracking-tight">{shell.appName}</h1>
      <p role="status" className="text-sm text-muted-foreground">
        {text}
      </p>
    </main>
  );
}
