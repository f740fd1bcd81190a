import { beforeEach, expect, it, vi } from 'vitest';

beforeEach(() => {
  vi.resetModules();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

// Catalog chunks that fail to load, as a chunk missing from the build would.
async function activateWithBroken(locale: 'de' | 'en', broken: string[]) {
  for (const tag of ['de', 'en'])
    vi.doMock(`../locales/${tag}/messages.po`, async (original) => {
      if (broken.includes(tag)) throw new Error(`chunk ${tag} failed`);
      return original();
    });
  const { activateLocale } = await import('./catalogs');
  const { sharedMessages } = await import('./shared-messages');
  const { i18n } = await import('@lingui/core');
  const active = await activateLocale(locale);
  return { active, locale: i18n.locale, general: i18n._(sharedMessages.general) };
}

it.each([
  ['German loads', [], 'de', 'Allgemein'],
  ['German fails: English instead', ['de'], 'en', 'General'],
  ['German and English fail: English without messages, showing ids', ['de', 'en'], 'en', 'Weq9zb'],
])('%s', async (_case, broken, locale, general) => {
  expect(await activateWithBroken('de', broken)).toEqual({ active: locale, locale, general });
});
