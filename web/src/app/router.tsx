// The route table of the main window: lock guards run before a route loads and move the user as the vault's lock
// state or the registry changes (the router host re-evaluates them on every change of the context).
import { followHistory } from '../components/history-trail';
import {
  createMemoryHistory,
  createRootRouteWithContext,
  createRoute,
  createRouter,
  lazyRouteComponent,
  Outlet,
  redirect,
} from '@tanstack/react-router';
import { z } from 'zod';
import { CentredSpinner } from '../components/Spinner';
import { ENTRY_TYPES, VAULT_SORTS } from '../core/vault-list/params';
import { SETTINGS_TABS } from '../screens/settings/tabs';
import { UnlockScreen } from '../screens/unlock/UnlockScreen';
import { AppLayout } from './AppLayout';
import { loadVaultList } from './later-screens';

export interface RouterContext {
  vault?: { isLocked: boolean; ready: boolean; entries: readonly { id: string }[] };
  registry?: { ready: boolean; count: number; hasActive: boolean };
}

const unlocked = ({ vault }: RouterContext) => vault !== undefined && !vault.isLocked;

export { ENTRY_TYPES, VAULT_SORTS };
export { SETTINGS_TABS };

// Each parameter optional; an invalid value is dropped rather than failing the route.
const vaultSearchSchema = z.object({
  q: z.string().optional().catch(undefined),
  type: z
    .enum(['all', ...ENTRY_TYPES])
    .optional()
    .catch(undefined),
  sort: z.enum(VAULT_SORTS).optional().catch(undefined),
  archived: z.boolean().optional().catch(undefined),
});
export type VaultSearch = z.infer<typeof vaultSearchSchema>;

const settingsSearchSchema = z.object({ tab: z.enum(SETTINGS_TABS).catch('general') });
export type SettingsSearch = z.infer<typeof settingsSearchSchema>;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function parseVaultSearch(raw: unknown): VaultSearch {
  const parsed = vaultSearchSchema.parse(isRecord(raw) ? raw : {});
  // Absent values are left out, so links do not carry empty parameters.
  return Object.fromEntries(Object.entries(parsed).filter(([, v]) => v !== undefined)) as VaultSearch;
}

export function parseSettingsSearch(raw: unknown): SettingsSearch {
  return settingsSearchSchema.parse(isRecord(raw) ? raw : {});
}

/** Where the header's back button goes when there is no history to go back in. */
export interface BackTarget {
  to: string;
  params?: readonly string[];
}

declare module '@tanstack/react-router' {
  interface StaticDataRouteOption {
    back?: BackTarget;
  }
}

const rootRoute = createRootRouteWithContext<RouterContext>()({ component: Outlet });

const unlockRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/',
  beforeLoad: ({ context }) => {
    if (unlocked(context)) throw redirect({ to: '/vault' });
    const { registry } = context;
    if (registry?.ready && registry.count > 1 && !registry.hasActive) throw redirect({ to: '/select' });
  },
  component: UnlockScreen,
});

const selectRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/select',
  beforeLoad: ({ context }) => {
    if (unlocked(context)) throw redirect({ to: '/vault' });
    const { registry } = context;
    if (registry?.ready && (registry.count <= 1 || registry.hasActive)) throw redirect({ to: '/' });
  },
  component: lazyRouteComponent(() => import('../screens/select/SelectVaultRoute'), 'SelectVaultRoute'),
});

const appRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: '_app',
  beforeLoad: ({ context }) => {
    if (context.vault?.ready && context.vault.isLocked) throw redirect({ to: '/' });
  },
  component: AppLayout,
});

const vaultRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/vault',
  validateSearch: parseVaultSearch,
  component: lazyRouteComponent(loadVaultList, 'VaultListRoute'),
});

const createEntryRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/vault/new/$type',
  staticData: { back: { to: '/vault' } },
  component: lazyRouteComponent(() => import('../features/entries/CreateEntryRoute'), 'CreateEntryRoute'),
});

const totpSetupRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/vault/totp-setup',
  staticData: { back: { to: '/vault' } },
  component: lazyRouteComponent(() => import('../features/entries/TotpSetupRoute'), 'TotpSetupRoute'),
});

// An entry that is not (or no longer) in the vault sends the user to the list.
const knownEntry = ({ context, params }: { context: RouterContext; params: { entryId: string } }) => {
  const { vault } = context;
  if (vault?.ready && !vault.entries.some((e) => e.id === params.entryId)) throw redirect({ to: '/vault' });
};

const entryDetailRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/vault/$entryId',
  staticData: { back: { to: '/vault' } },
  beforeLoad: knownEntry,
  component: lazyRouteComponent(() => import('../features/entries/EntryDetailRoute'), 'EntryDetailRoute'),
});

const entryEditRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/vault/$entryId/edit',
  staticData: { back: { to: '/vault/$entryId', params: ['entryId'] } },
  beforeLoad: knownEntry,
  component: lazyRouteComponent(() => import('../features/entries/EntryEditRoute'), 'EntryEditRoute'),
});

const settingsRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/settings',
  validateSearch: parseSettingsSearch,
  staticData: { back: { to: '/vault' } },
  component: lazyRouteComponent(() => import('../screens/settings/SettingsRoute'), 'SettingsRoute'),
});

export const routeTree = rootRoute.addChildren([
  unlockRoute,
  selectRoute,
  appRoute.addChildren([vaultRoute, createEntryRoute, totpSetupRoute, entryDetailRoute, entryEditRoute, settingsRoute]),
]);

/** One router per main application; every start begins at "/", nothing is remembered across starts. */
export function createAppRouter(context: RouterContext = {}) {
  const history = createMemoryHistory({ initialEntries: ['/'] });
  const router = createRouter({
    routeTree,
    history,
    context,
    defaultPendingComponent: () => <CentredSpinner />,
    defaultPendingMs: 0,
    defaultPendingMinMs: 0,
  });
  followHistory(history, (note) => router.subscribe('onResolved', note));
  return router;
}

export type AppRouter = ReturnType<typeof createAppRouter>;

declare module '@tanstack/react-router' {
  interface Register {
    router: AppRouter;
  }
}
