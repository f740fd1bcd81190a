import { join } from 'node:path';
import { chunkUrl } from './assets';
import { expect, test } from './fixtures';

type Outcome = { ok: unknown } | { error: string; isError: boolean };

test('the main page loads and greets a new user', async ({ page }) => {
  await page.goto('/');
  await expect(page).toHaveTitle('Corvane');
  await expect(page.getByRole('heading', { name: 'Welcome to Corvane' })).toBeVisible();
  await page.screenshot({ path: join(import.meta.dirname, 'shots', 'main.png') });
});

test('the panel page loads transparent, for the window to paint its dark backdrop', async ({ page }) => {
  await page.goto('/spotlight.html');
  await expect(page).toHaveTitle('Corvane Quick Access');
  const field = page.getByRole('textbox', { name: 'Search your vault' });
  await expect(field).toBeFocused();
  const colours = await page.evaluate(() => ({
    page: getComputedStyle(document.body).backgroundColor,
    root: getComputedStyle(document.documentElement).backgroundColor,
  }));
  expect(colours).toEqual({ page: 'rgba(0, 0, 0, 0)', root: 'rgba(0, 0, 0, 0)' });
  await page.screenshot({ path: join(import.meta.dirname, 'shots', 'spotlight.png') });
});

test('the panel searches the index the main window pushed, and cannot copy while locked', async ({ page }) => {
  // The main window pushes the index; the panel only reads it.
  await page.goto('/');
  await page.evaluate(
    async ({ url }) => {
      const { invoke } = (await import(url)) as { invoke: (cmd: string, args?: object) => Promise<unknown> };
      await invoke('link_set_index', {
        entries: [
          {
            type: 'login',
            id: 'h',
            hostnames: ['mail.harbour.example'],
            name: 'Harbour mail',
            username: 'ann',
            password: 'pw',
          },
          { type: 'card', id: 'c', name: 'Harbour card' },
          { type: 'login', id: 'o', hostnames: [], name: 'Other', username: 'harbourmaster', password: 'pw' },
        ],
      });
    },
    { url: chunkUrl('transport') },
  );
  await page.goto('/spotlight.html');
  const field = page.getByRole('textbox', { name: 'Search your vault' });
  await field.fill('HARBOUR');
  const hits = page.getByRole('listbox', { name: 'Search results' }).getByRole('option');
  await expect(hits).toHaveText(['Harbour card', 'Harbour mailann', 'Otherharbourmaster']);
  await expect(hits.first()).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('ArrowUp');
  await expect(hits.last()).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('status')).toHaveText('Could not copy: is the vault still unlocked?');
  await field.fill('   ');
  await expect(page.getByText('No matches')).toBeVisible();
});

// Each way of running script that does not come from a file of the program's own origin. The injectors run from
// the test harness, outside the page's CSP; the script they add does not.
const blockedScripts: Array<{ name: string; directive: string; inject: () => void }> = [
  {
    name: 'an inline <script> element',
    directive: 'script-src-elem',
    inject: () => {
      const script = document.createElement('script');
      script.textContent = "document.dispatchEvent(new Event('injected-ran'))";
      document.head.append(script);
    },
  },
  {
    name: 'an inline event handler',
    directive: 'script-src-attr',
    inject: () => {
      const img = document.createElement('img');
      img.setAttribute('onerror', "document.dispatchEvent(new Event('injected-ran'))");
      img.src = '/missing.png';
      document.body.append(img);
    },
  },
  {
    // Script compiled from a string later, in the page's own task (an eval made inside the harness call is exempt).
    name: 'a timer given a string',
    directive: 'script-src',
    inject: () => {
      (setTimeout as (code: string) => number)("document.dispatchEvent(new Event('injected-ran'))");
    },
  },
];

for (const { name, directive, inject } of blockedScripts) {
  test(`the CSP blocks ${name}`, async ({ page }) => {
    await page.goto('/');
    await expect(page.getByRole('heading', { name: 'Corvane' })).toBeVisible();
    // Whichever comes first: the policy's report of the directive that blocked it, or the injected script running.
    await page.evaluate(() => {
      (window as { __outcome?: Promise<string> }).__outcome = new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true });
        document.addEventListener('injected-ran', () => resolve('ran'), { once: true });
      });
    });
    await page.evaluate(inject);
    const outcome = await page.evaluate(() => (window as { __outcome?: Promise<string> }).__outcome);
    expect(outcome).toBe(directive);
  });
}

const notFound = { error: 'Command no_such_command_x not found', isError: true };

// The window label comes from the page that called: the panel reaches only its own commands.
const roundTrips: Record<string, Array<{ cmd: string; args?: object; expected: Outcome }>> = {
  '/': [
    { cmd: 'core_version', expected: { ok: '0.1.0' } },
    // No shell here to load the page again: a locked vault's page stays as it is.
    { cmd: 'shell_page_locked', args: { dark: false }, expected: { ok: null } },
    { cmd: 'no_such_command_x', args: { a: 1 }, expected: notFound },
  ],
  '/spotlight.html': [
    { cmd: 'spotlight_hide', expected: { ok: null } },
    { cmd: 'core_version', expected: { error: 'core_version is not allowed from this window', isError: true } },
    {
      cmd: 'shell_page_locked',
      args: { dark: false },
      expected: { error: 'shell_page_locked is not allowed from this window', isError: true },
    },
    { cmd: 'no_such_command_x', expected: notFound },
  ],
};

for (const [path, calls] of Object.entries(roundTrips)) {
  test(`invoke reaches the dispatcher from ${path}`, async ({ page }) => {
    await page.goto(path);
    const outcomes = await page.evaluate(
      async ({ url, calls }) => {
        // Names outside the command table on purpose, so the call is untyped here.
        const { invoke } = (await import(url)) as { invoke: (cmd: string, args?: object) => Promise<unknown> };
        const results: Outcome[] = [];
        for (const { cmd, args } of calls) {
          try {
            results.push({ ok: await invoke(cmd, args) });
          } catch (e) {
            results.push({ error: (e as Error).message, isError: e instanceof Error });
          }
        }
        return results;
      },
      { url: chunkUrl('transport'), calls: calls.map(({ cmd, args }) => ({ cmd, args })) },
    );
    expect(outcomes).toEqual(calls.map(({ expected }) => expected));
  });
}
