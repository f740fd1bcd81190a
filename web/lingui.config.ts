import { defineConfig } from '@lingui/cli';
import { formatter } from '@lingui/format-po';

export default defineConfig({
  sourceLocale: 'en',
  // The order in which a wanted locale is matched against them.
  locales: ['en', 'de', 'es', 'fr', 'pt-BR', 'it'],
  // A missing translation is a fault caught by the catalog check, never papered over with another language.
  fallbackLocales: false,
  catalogs: [
    {
      path: '<rootDir>/src/locales/{locale}/messages',
      include: ['<rootDir>/src'],
      exclude: ['**/*.test.ts', '**/*.test.tsx', '**/node_modules/**'],
    },
  ],
  // No line numbers: moving code must not rewrite six catalogs.
  format: formatter({ lineNumbers: false }),
  orderBy: 'message',
});
