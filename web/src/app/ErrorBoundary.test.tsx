import { i18n } from '@lingui/core';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { loadCatalog } from '../i18n/catalogs';
import { ErrorBoundary } from './ErrorBoundary';

afterEach(cleanup);

let failing = true;
function Flaky() {
  if (failing) throw new Error('render exploded');
  return <p>recovered</p>;
}

it('replaces a crashed tree by the crash card, logs it, and renders the children again on "Try again"', async () => {
  await loadCatalog('de');
  const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
  const reload = vi.fn();
  failing = true;
  render(
    <ErrorBoundary reload={reload}>
      <Flaky />
    </ErrorBoundary>,
  );
  expect(screen.getByRole('heading', { name: 'Etwas ist schiefgelaufen' })).toBeTruthy();
  expect(screen.getByText('render exploded')).toBeTruthy();
  expect(
    logged.mock.calls.some(
      ([first, error]) => first === 'Corvane crashed:' && (error as Error).message === 'render exploded',
    ),
  ).toBe(true);

  fireEvent.click(screen.getByRole('button', { name: 'Neu laden' }));
  expect(reload).toHaveBeenCalledOnce();
  failing = false;
  fireEvent.click(screen.getByRole('button', { name: 'Erneut versuchen' }));
  expect(screen.getByText('recovered')).toBeTruthy();
});

it('speaks English when it crashes before any catalog is active', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  i18n.activate('');
  failing = true;
  render(
    <ErrorBoundary>
      <Flaky />
    </ErrorBoundary>,
  );
  expect(screen.getByRole('heading', { name: 'Something went wrong' })).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
});
