import { RouterProvider } from '@tanstack/react-router';
import { useEffect, useMemo, useRef, useState } from 'react';
import { newEntryHandover, totpHandover } from '../components/handover';
import { usePlatform } from '../platform/PlatformProvider';
import { useVaultState } from '../session/VaultProvider';
import { useVaultRegistry } from '../session/VaultRegistryProvider';
import { DataFolderProblem } from './DataFolderProblem';
import { usePopOut } from './PopOutProvider';
import { createAppRouter, type RouterContext } from './router';

/** A login captured by another target's shell, to be saved as a new entry. */
export interface PendingLogin {
  host: string;
  username: string;
  password: string;
}

export interface HandOvers {
  pendingLogin?: PendingLogin | undefined;
  pendingAuthenticator?: string | undefined;
}

export function RouterHost({ pendingLogin, pendingAuthenticator }: HandOvers) {
  const { shell } = usePlatform();
  const { isLocked, ready, entries } = useVaultState();
  const registry = useVaultRegistry();
  const { setHrefSource } = usePopOut();

  const context = useMemo<RouterContext>(
    () => ({
      vault: { isLocked, ready, entries },
      registry: { ready: registry.ready, count: registry.vaults.length, hasActive: registry.activeId !== undefined },
    }),
    [isLocked, ready, entries, registry.ready, registry.vaults.length, registry.activeId],
  );

  const [router] = useState(() => createAppRouter(context));

  // The guards read the context: every change re-evaluates the current route, so a lock or a change of the registry
  // moves the user at once.
  const firstContext = useRef(true);
  useEffect(() => {
    router.update({ ...router.options, context });
    if (firstContext.current) {
      firstContext.current = false;
      return;
    }
    void router.invalidate();
  }, [router, context]);

  useEffect(() => {
    setHrefSource(() => router.state.location.href);
  }, [router, setHrefSource]);

  // Served one after another in arrival order.
  useEffect(() => {
    let queue = Promise.resolve();
    return shell.onNavigateRequest((href) => {
      queue = queue.then(() => router.navigate({ href })).catch((e: unknown) => console.warn('navigation failed', e));
    });
  }, [router, shell]);

  const unlockedAndReady = ready && !isLocked;

  const loginHandedOver = useRef(false);
  useEffect(() => {
    if (!unlockedAndReady || !pendingLogin || loginHandedOver.current) return;
    loginHandedOver.current = true;
    newEntryHandover.put({
      type: 'login',
      name: pendingLogin.host || pendingLogin.username,
      urls: pendingLogin.host ? [pendingLogin.host] : [],
      username: pendingLogin.username,
      password: pendingLogin.password,
    });
    void router.navigate({ to: '/vault/new/$type', params: { type: 'login' } });
  }, [unlockedAndReady, pendingLogin, router]);

  const lastAuthenticator = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (!unlockedAndReady || !pendingAuthenticator || lastAuthenticator.current === pendingAuthenticator) return;
    lastAuthenticator.current = pendingAuthenticator;
    totpHandover.put(pendingAuthenticator);
    void router.navigate({ to: '/vault/totp-setup' });
  }, [unlockedAndReady, pendingAuthenticator, router]);

  if (registry.loadError !== undefined && !registry.ready)
    return <DataFolderProblem message={registry.loadError} onRetry={registry.refresh} />;
  return <RouterProvider router={router} />;
}
