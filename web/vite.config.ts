import { resolve } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

const root = import.meta.dirname;

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
        // The transport is its own chunk: one module instance per page, and the browser tests import it by name.
        manualChunks(id) {
          if (id.endsWith('/src/platform/transport.ts')) return 'transport';
          return id.includes('/node_modules/') ? 'vendor' : undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
