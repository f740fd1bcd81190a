import { test as base } from '@playwright/test';
import { CommandRunner, connectHost, MemoryClipboard, servePages, type PageServer } from './host';

export { expect } from '@playwright/test';

// One page server per worker; one runner, with its own fresh data directory, per test. A test that copies sets
// `withClipboard`: the shell's clipboard calls are then answered by `clipboard`, in memory at the machine's edge.
export const test = base.extend<
  { runner: CommandRunner; withClipboard: boolean; clipboard: MemoryClipboard },
  { pages: PageServer }
>({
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
  runner: async ({}, use, testInfo) => {
    const runner = await CommandRunner.start();
    await use(runner);
    await runner.close();
    const log = runner.log();
    if (log && testInfo.status !== testInfo.expectedStatus)
      await testInfo.attach('corvane-cmd.log', { body: log, contentType: 'text/plain' });
  },
  withClipboard: [false, { option: true }],
  clipboard: async ({}, use) => {
    await use(new MemoryClipboard());
  },
  context: async ({ context, runner, withClipboard, clipboard }, use) => {
    await connectHost(context, runner, withClipboard ? clipboard : undefined);
    await use(context);
  },
});
