// Test-only: the whole app over the native fake, with the browser parts jsdom lacks, and the unlock that most
// screen tests start with.
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { renderScreen } from '../../components/testing/render';
import type { PlainEntry } from '../../core/vault';
import { seedVault } from '../../session/testing/harness';
import { installNativeFake, type NativeFake } from '../../session/testing/native-fake';
import { AppRoot } from '../AppRoot';
import { loadSetupScreens, loadVaultList } from '../later-screens';

let installed: NativeFake | undefined;

/** Stubs media queries (the system prefers light) and scrolling before each test; cleans up after it. */
export function useAppScreenEachTest() {
  beforeEach(() => {
    vi.stubGlobal('matchMedia', (media: string) => ({
      matches: false,
      media,
      addEventListener: () => {},
      removeEventListener: () => {},
    }));
    vi.stubGlobal('scrollTo', () => {});
  });
  afterEach(() => {
    cleanup();
    installed?.uninstall();
    installed = undefined;
  });
}

/** A fresh native fake, prepared by `setup` before the app starts on it. */
export async function renderApp(setup: (fake: NativeFake) => Promise<unknown> = async () => {}): Promise<NativeFake> {
  const fake = installNativeFake();
  installed = fake;
  await setup(fake);
  // The program has these by the time anyone acts on its first screen (it loads them right after painting it); the
  // tests start from there rather than race the first transform of their modules.
  await Promise.all([loadVaultList(), loadSetupScreens()]);
  await renderScreen(<AppRoot platform={fake.platform} />, { platform: fake.platform });
  return fake;
}

/** The app over a vault (password "pw") holding the entries, unlocked. */
export async function renderUnlockedApp(
  entries: PlainEntry[],
  setup: (fake: NativeFake) => Promise<unknown> = async () => {},
): Promise<NativeFake> {
  const fake = await renderApp(async (f) => {
    await seedVault(f.platform, { entries });
    await setup(f);
  });
  fireEvent.change(await screen.findByLabelText('Master password'), { target: { value: 'pw' } });
  fireEvent.click(screen.getByRole('button', { name: 'Unlock Vault' }));
  await screen.findByRole('button', { name: 'Lock vault' }, { timeout: 10_000 });
  return fake;
}
