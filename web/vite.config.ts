import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { resolve } from 'node:path';
import { lingui } from '@lingui/vite-plugin';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

const root = import.meta.dirname;

// The default device-sync relay is a build setting: the build passes it in, and a plain `vite` run reads the same
// setting's default from config/settings.cmake, so the address is written in one place.
function syncRelayDefault(): string {
  const given = process.env.CORVANE_SYNC_RELAY;
  if (given) return given;
  const settings = readFileSync(resolve(root, '../config/settings.cmake'), 'utf8');
  const found = /set\(CORVANE_SYNC_RELAY "([^"]+)"/.exec(settings);
  if (!found) throw new Error('config/settings.cmake has no CORVANE_SYNC_RELAY');
  return found[1]!;
}

const FIRST_SCREEN_PACKAGES =
  /\/node_modules\/(react|react-dom|scheduler|use-sync-external-store|@lingui\/[^/]+|@tanstack\/(react-router|router-core|history|store|react-store)|react-hook-form|zod)\//;

export default defineConfig({
  define: { __CORVANE_SYNC_RELAY__: JSON.stringify(syncRelayDefault()) },
  plugins: [
    react({
      // Message macros become catalog lookups by id; the English text stays out of the bundle, so a missing id
      // shows as the id in tests and in the program alike.
      babel: { plugins: [['@lingui/babel-plugin-lingui-macro', { stripMessageField: true }]] },
    }),
    // Each catalog (src/locales/<tag>/messages.po) compiles into its own lazily loaded chunk.
    // A malformed message fails the build; a missing translation is left to the catalog check of `npm test`, so work
    // in progress still builds (the English text stands in).
    lingui({ failOnCompileError: true }),
    tailwindcss(),
  ],
  // The strength estimator's worker loads its word lists on demand, which needs module workers.
  worker: { format: 'es' },
  build: {
    // The program serves the pages from its own scheme with a CSP, so nothing may end up inline.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(root, 'index.html'),
        spotlight: resolve(root, 'spotlight.html'),
      },
      output: {
        // Keeps the shared chunks' export names readable (`invoke`, `listen`) for the browser tests.
        minifyInternalExports: false,
        // The transport and the platform object are chunks of their own: one module instance per page, and the
        // browser tests import them by name.
        manualChunks(id) {
          if (id.endsWith('/src/platform/transport.ts')) return 'transport';
          if (id.includes('/src/platform/') && !id.includes('/testing/')) return 'platform';
          // The vault session's classes too: the bench drives an unlock and a save with them in the program's web view.
          if (/\/src\/session\/(vault-session|registry-store|actions)\.ts$/.test(id)) return 'vault-session';
          // The libraries the first screen runs on share one chunk; the others (the strength estimator and its word
          // lists, one-time codes, the list's virtualiser) go with the screens that load them later.
          return FIRST_SCREEN_PACKAGES.test(id) ? 'vendor' : undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.ts'],
    restoreMocks: true,
    setupFiles: ['src/test-setup.ts'],
    // Full app renders over the real dispatcher run key derivations; a busy machine must not fail them on time.
    testTimeout: 60_000,
    // The default leaves one core to the main process, which idles: on a two-core machine that halves the run.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
});
