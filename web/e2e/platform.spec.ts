import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { chunkUrl } from './assets';
import { expect, test } from './fixtures';

type Desktop = typeof import('../src/platform/desktop');

async function readMetaFile(dataDir: string): Promise<unknown> {
  return JSON.parse(await readFile(join(dataDir, 'meta.json'), 'utf8'));
}

test('the platform object keeps meta values in the data directory through the real dispatcher', async ({
  page,
  runner,
}) => {
  await page.goto('/');

  const value = { theme: 'dark', sizes: [1, 2.5, -3], note: 'ünïcode “quoted” \u2028', nested: { none: null } };
  const seen = await page.evaluate(
    async ({ url, value }) => {
      const p = ((await import(url)) as Desktop).desktopPlatform;
      const seen: unknown[] = [];
      p.storage.subscribeMeta('e2e.settings', () => seen.push('settings changed'));
      p.onLockStateChange((locked) => seen.push({ locked }));
      await p.storage.setMeta('e2e.settings', value);
      seen.push({ readBack: await p.storage.getMeta('e2e.settings') });
      seen.push({ neverSet: (await p.storage.getMeta('e2e.never')) === undefined ? 'undefined' : 'defined' });
      await p.shell.setActiveVault('vault-e2e');
      seen.push({ active: await p.shell.getActiveVault() });
      seen.push({ hasVault: await p.storage.hasVaultHandle(), backup: await p.storage.readVaultBackup() });
      seen.push({ read: await p.storage.readVaultBlob().catch((e: Error) => e.message) });
      await p.crypto.lock();
      seen.push({ isLocked: await p.crypto.isLocked() });
      return seen;
    },
    { url: chunkUrl('platform'), value },
  );

  expect(seen).toEqual([
    'settings changed',
    { readBack: value },
    { neverSet: 'undefined' },
    { active: 'vault-e2e' },
    { hasVault: false, backup: null },
    { read: 'read vault: No such file or directory (os error 2)' },
    { locked: true },
    { isLocked: true },
  ]);
  expect(await readMetaFile(runner.dataDir)).toEqual({ 'e2e.settings': value, 'active-vault': 'vault-e2e' });

  await page.evaluate(async (url) => {
    const p = ((await import(url)) as Desktop).desktopPlatform;
    await p.storage.removeMeta('e2e.settings');
    await p.shell.setActiveVault(null);
  }, chunkUrl('platform'));
  expect(await readMetaFile(runner.dataDir)).toEqual({});
});

test('shell operations reach the runner’s own shell through the same bridge', async ({ page, runner }) => {
  await page.goto('/');
  const results = await page.evaluate(async (url) => {
    const p = ((await import(url)) as Desktop).desktopPlatform;
    const message = (e: Error) => e.message;
    return [
      await p.clipboard.copy('x').then(() => 'copied', message),
      await p.shell.exportBytes('x.corvane', [1, 2], 'application/octet-stream').then(() => 'exported', message),
      await p.shell.autostart.isEnabled().catch(message),
    ];
  }, chunkUrl('platform'));
  expect(results).toEqual(['copied', 'exported', false]);
  expect([...(await readFile(runner.savedFile))]).toEqual([1, 2]);
});
