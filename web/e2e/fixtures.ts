import { test as base } from '@playwright/test';
import { CommandRunner, connectHost, servePages, type PageServer } from './host';

export { expect } from '@playwright/test';

// One page server per worker; one runner, with its own fresh data directory, per test.
export const test = base.extend<
  { runner: CommandRunner; runnerArgs: string[]; runnerEnv: Record<string, string> },
  { pages: PageServer }
>({
  // Extra options and environment for the runner; a test file sets them with test.use or an override.
  runnerArgs: [[], { option: true }],
  runnerEnv: [{}, { option: true }],
  pages: [
    async ({}, use) => {
      const server = await servePages();
      await use(server);
      await server.close();
    },
    { scope: 'worker' },
  ],
  baseURL: async ({ pages }, use) => {
    await use(pages.origin);
  },
  runner: async ({ runnerArgs, runnerEnv }, use, testInfo) => {
    const runner = await CommandRunner.start(undefined, runnerArgs, runnerEnv);
    await use(runner);
    await runner.close();
    const log = runner.log();
    if (log && testInfo.status !== testInfo.expectedStatus)
      await testInfo.attach('corvane-cmd.log', { body: log, contentType: 'text/plain' });
  },
  context: async ({ context, runner }, use) => {
    await connectHost(context, runner);
    await use(context);
  },
});
