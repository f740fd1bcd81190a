import { describe, expect, it } from 'vitest';
import { createAppRouter, parseVaultSearch, type RouterContext } from './router';

const vault = (isLocked: boolean, entries: string[] = []): NonNullable<RouterContext['vault']> => ({
  isLocked,
  ready: true,
  entries: entries.map((id) => ({ id })),
});
const registry = (count: number, hasActive: boolean): NonNullable<RouterContext['registry']> => ({
  ready: true,
  count,
  hasActive,
});

async function landing(context: RouterContext, href: string): Promise<{ path: string; search: unknown }> {
  const router = createAppRouter(context);
  await router.load();
  await router.navigate({ href });
  return { path: router.state.location.pathname, search: router.state.location.search };
}

describe('the lock guards', () => {
  it.each<[string, RouterContext, string, string]>([
    ['no vault: the unlock screen stays', { vault: vault(true), registry: registry(0, false) }, '/', '/'],
    ['one vault: no chooser', { vault: vault(true), registry: registry(1, true) }, '/select', '/'],
    ['three vaults, none active: the chooser', { vault: vault(true), registry: registry(3, false) }, '/', '/select'],
    [
      'three vaults, one chosen: the unlock screen',
      { vault: vault(true), registry: registry(3, true) },
      '/select',
      '/',
    ],
    ['unlocked at the unlock screen: the list', { vault: vault(false), registry: registry(1, true) }, '/', '/vault'],
    ['unlocked at the chooser: the list', { vault: vault(false), registry: registry(2, false) }, '/select', '/vault'],
    ['locked inside: the unlock screen', { vault: vault(true), registry: registry(1, true) }, '/settings', '/'],
    [
      'an unknown entry: the list',
      { vault: vault(false, ['e1']), registry: registry(1, true) },
      '/vault/gone',
      '/vault',
    ],
    [
      'an unknown entry to edit: the list',
      { vault: vault(false), registry: registry(1, true) },
      '/vault/gone/edit',
      '/vault',
    ],
    ['a known entry', { vault: vault(false, ['e1']), registry: registry(1, true) }, '/vault/e1', '/vault/e1'],
    ['before the session answers: no move', {}, '/vault', '/vault'],
  ])('%s', async (_case, context, href, path) => {
    expect((await landing(context, href)).path).toBe(path);
  });
});

describe('search parameters', () => {
  const open = { vault: vault(false), registry: registry(1, true) };

  it('shows the general settings for a tab outside the list', async () => {
    expect((await landing(open, '/settings?tab=bogus')).search).toEqual({ tab: 'general' });
    expect((await landing(open, '/settings?tab=about')).search).toEqual({ tab: 'about' });
  });

  it.each([
    [
      { q: 'mail', type: 'card', sort: 'name-desc', archived: true },
      { q: 'mail', type: 'card', sort: 'name-desc', archived: true },
    ],
    [{ q: 3, type: 'boat', sort: 'newest', archived: 'yes' }, {}],
    [{ type: 'ssh-key', extra: 'x' }, { type: 'ssh-key' }],
  ])('keeps the valid vault-list parameters of %j', (raw, kept) => {
    expect(parseVaultSearch(raw)).toEqual(kept);
  });
});
