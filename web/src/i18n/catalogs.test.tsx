import { i18n } from '@lingui/core';
import { useLingui } from '@lingui/react';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { activateLocale, loadCatalog, onMissingMessage } from './catalogs';
import { LanguageProvider } from './LanguageProvider';
import { resolveLocale, SUPPORTED_LOCALES, type Locale } from './locales';
import { sharedMessages } from './shared-messages';

afterEach(cleanup);

it.each([
  ['pt-PT', 'pt-BR'],
  ['PT-br', 'pt-BR'],
  ['de-AT', 'de'],
  ['nl', 'en'],
  ['en-US', 'en'],
  ['es-419', 'es'],
  ['it', 'it'],
  ['FR-ca', 'fr'],
  ['', 'en'],
])('resolves the web view language %j to %s', (wanted, locale) => {
  expect(resolveLocale(wanted)).toBe(locale);
});

describe('rendering from the catalogs', () => {
  it.each<[Locale, string, string, string]>([
    ['de', 'Allgemein', 'Version 2.0.1 ist verfügbar', 'Aktualisierung fehlgeschlagen: offline'],
    ['es', 'General', 'La versión 2.0.1 está disponible.', 'Error al actualizar: offline'],
    ['fr', 'Général', 'La version 2.0.1 est disponible', 'Échec de la mise à jour : offline'],
    ['it', 'Generale', 'Versione 2.0.1 disponibile', 'Aggiornamento non riuscito: offline'],
    ['pt-BR', 'Geral', 'Versão 2.0.1 está disponível', 'Atualização falhou: offline'],
    ['en', 'General', 'Version 2.0.1 is available', 'Update failed: offline'],
  ])('%s', async (locale, general, available, failed) => {
    await loadCatalog(locale);
    expect([
      i18n._(sharedMessages.general),
      i18n._({ ...sharedMessages.updateAvailable, values: { 0: '2.0.1' } }),
      i18n._({ ...sharedMessages.updateFailed, values: { error: 'offline' } }),
    ]).toEqual([general, available, failed]);
  });

  it.each<[Locale, number, string]>([
    ['en', 1, 'Delete 1 entry?'],
    ['en', 0, 'Delete 0 entries?'],
    ['en', 2, 'Delete 2 entries?'],
    ['fr', 0, 'Supprimer 0 entrée ?'],
    ['fr', 1, 'Supprimer 1 entrée ?'],
    ['fr', 2, 'Supprimer 2 entrées ?'],
    ['de', 1200, '1.200 Einträge löschen?'],
    ['pt-BR', 1, 'Excluir 1 item?'],
  ])('picks the %s plural branch for %i', async (locale, count, text) => {
    await loadCatalog(locale);
    expect(i18n._({ ...sharedMessages.deleteEntries, values: { count } })).toBe(text);
  });

  it('renders a placeholder without a value as empty text', async () => {
    await loadCatalog('en');
    expect(i18n._(sharedMessages.updateFailed)).toBe('Update failed: ');
  });

  it('shows the id of a message the catalog lacks and tells the missing-message listeners', async () => {
    await loadCatalog('it');
    const missing = vi.fn();
    const stop = onMissingMessage(missing);
    expect(i18n._({ id: 'zzzzzz' })).toBe('zzzzzz');
    stop();
    expect(missing.mock.calls).toEqual([[{ id: 'zzzzzz', locale: 'it' }]]);
  });

  it('holds the same ids in every catalog', async () => {
    const ids: string[][] = [];
    for (const locale of SUPPORTED_LOCALES) {
      await loadCatalog(locale);
      ids.push(Object.keys(i18n.messages).sort());
    }
    expect(ids.every((list) => list.join() === ids[0]!.join())).toBe(true);
    expect(ids[0]).toContain('Weq9zb');
  });

  it('activates the last of overlapping requests, whichever catalog arrives first', async () => {
    await loadCatalog('en');
    const first = activateLocale('fr');
    const second = activateLocale('de');
    await Promise.all([second, first]);
    expect(i18n.locale).toBe('de');
  });
});

function General() {
  const { i18n: active } = useLingui();
  return <p>{active._(sharedMessages.general)}</p>;
}

describe('LanguageProvider', () => {
  it('renders nothing until a catalog is active, then re-renders on a change of language', async () => {
    i18n.activate('');
    const { container, rerender } = render(
      <LanguageProvider preferredLocale="en-GB">
        <General />
      </LanguageProvider>,
    );
    expect(container.textContent).toBe('');
    expect(await screen.findByText('General')).toBeTruthy();
    rerender(
      <LanguageProvider preferredLocale="de-CH">
        <General />
      </LanguageProvider>,
    );
    expect(await screen.findByText('Allgemein')).toBeTruthy();
  });

  it('follows the web view language when no locale is preferred', async () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('es-MX');
    render(
      <LanguageProvider>
        <General />
      </LanguageProvider>,
    );
    expect(await screen.findByText('General')).toBeTruthy();
    await act(async () => {});
    expect(i18n.locale).toBe('es');
  });
});
