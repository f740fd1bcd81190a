import { useEffect, useState } from 'react';
import { invoke } from '../../platform/transport';

type Status = { state: 'starting' } | { state: 'ready'; version: string } | { state: 'failed'; message: string };

function statusText(status: Status): string {
  switch (status.state) {
    case 'starting':
      return 'Starting…';
    case 'ready':
      return `Core ${status.version} ready`;
    case 'failed':
      return `Core unavailable: ${status.message}`;
  }
}

/** Stands in for the main window's screens until they exist; shows that the native core answers. */
export function PlaceholderScreen() {
  const [status, setStatus] = useState<Status>({ state: 'starting' });

  useEffect(() => {
    let live = true;
    invoke<string>('core_version').then(
      (version) => live && setStatus({ state: 'ready', version }),
      (e: unknown) => live && setStatus({ state: 'failed', message: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-3 bg-slate-50 text-slate-900">
      <h1 className="text-4xl font-semibold tracking-tight">Corvane</h1>
      <p role="status" className="text-sm text-slate-600">
        {statusText(status)}
      </p>
    </main>
  );
}
