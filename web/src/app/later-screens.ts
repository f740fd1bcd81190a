// The screens that the first one does not need stay out of the page's first chunk. Once the first screen has
// painted they load in the background, so the vault list after an unlock and the setup screens open without a wait.
export const loadSetupScreens = () => import('./SetupScreens');
export const loadVaultList = () => import('../features/vault-list/VaultListRoute');

/** Loads the later screens' modules after the next painted frame; a hidden page draws none, so at worst later. */
export function preloadLaterScreens(): () => void {
  let pending = true;
  const run = () => {
    if (!pending) return;
    pending = false;
    for (const load of [loadVaultList, loadSetupScreens])
      load().catch((e: unknown) => console.warn('[corvane] a screen failed to preload:', e));
  };
  const fallback = setTimeout(run, 2000);
  const frame = requestAnimationFrame(() => setTimeout(run, 0));
  return () => {
    pending = false;
    clearTimeout(fallback);
    cancelAnimationFrame(frame);
  };
}
