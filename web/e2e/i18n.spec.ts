import { expect, test } from './fixtures';

// The catalog a page fetched, recognised by its text for "General".
for (const [locale, general] of [
  ['de-AT', 'Allgemein'],
  ['pt-PT', 'Geral'],
  ['fr-CA', 'Général'],
  ['nl-NL', 'General'],
] as const) {
  test.describe(`with the web view language ${locale}`, () => {
    test.use({ locale });

    test('the main page fetches the one catalog of that language', async ({ page }) => {
      const catalogs: string[] = [];
      page.on('request', (request) => {
        if (/\/assets\/messages-[\w-]+\.js$/.test(request.url())) catalogs.push(new URL(request.url()).pathname);
      });
      await page.goto('/');
      await expect.poll(() => catalogs.length, { timeout: 30_000 }).toBe(1);
      const text = await page.evaluate(async (url) => {
        const { messages } = (await import(url)) as { messages: Record<string, unknown> };
        return messages['Weq9zb'];
      }, catalogs[0]!);
      expect(text).toEqual([general]);
      await page.waitForLoadState('networkidle');
      expect(catalogs).toHaveLength(1);
    });
  });
}
