// A vault session on the desktop platform as the main page has it at start, once its first check is done: for tests
// that run it over the real dispatcher.
import { expect, vi } from 'vitest';
import { createDesktopPlatform } from '../../platform/desktop';
import { bindActions } from '../actions';
import { VaultRegistryStore } from '../registry-store';
import { VaultSession } from '../vault-session';

export async function startDesktopSession() {
  const platform = createDesktopPlatform({ userAgent: () => 'X11; Linux' });
  const registry = new VaultRegistryStore(platform);
  const session = new VaultSession(platform, registry);
  const stop = session.start();
  await registry.refresh();
  await vi.waitFor(() => expect(session.getState().ready).toBe(true));
  return { platform, registry, session, actions: bindActions(session), stop };
}
