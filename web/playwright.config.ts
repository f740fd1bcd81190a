import { availableParallelism } from 'node:os';
import { defineConfig } from '@playwright/test';
import { chromiumLaunchOptions } from './e2e/host';

export default defineConfig({
  // A test spends much of its time waiting on the runner and key derivations: two at once even on two cores.
  workers: Math.max(2, Math.floor(availableParallelism() / 2)),
  testDir: './e2e',
  testMatch: '**/*.spec.ts',
  outputDir: 'test-results',
  reporter: 'list',
  // Wrong-password checks wait on a key derivation, which a busy machine can stretch past the 5 s default.
  timeout: 90_000,
  expect: { timeout: 15_000 },
  forbidOnly: !!process.env.CI,
  use: {
    browserName: 'chromium',
    launchOptions: chromiumLaunchOptions,
    screenshot: 'only-on-failure',
  },
});
