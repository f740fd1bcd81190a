import { cleanup, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { renderScreen } from '../../components/testing/render';
import { SasDisplay } from './SasDisplay';
import { SAS_EMOJI } from './sas-emoji';

afterEach(cleanup);

it('has 64 distinct symbols', () => {
  expect(new Set(SAS_EMOJI.map(([emoji]) => emoji)).size).toBe(64);
});

it('shows the symbols with their names in the active language, and the digits to compare', async () => {
  await renderScreen(<SasDisplay digits="1234 5678 9012" emoji={[0, 63, 1, 2, 3, 4, 5]} />, { locale: 'fr' });
  expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual([
    '🐶Chien',
    '📌Punaise',
    '🐱Chat',
    '🦁Lion',
    '🐎Cheval',
    '🦄Licorne',
    '🐷Cochon',
  ]);
  expect(screen.getByText('1234 5678 9012')).toBeTruthy();
});

it.each([
  ['a number outside the table', [0, 1, 64]],
  ['no symbols', []],
  ['a fraction', [1.5]],
])('shows the digits alone for %s', async (_case, emoji) => {
  await renderScreen(<SasDisplay digits="1234 5678 9012" emoji={emoji} />);
  expect(screen.queryAllByRole('listitem')).toHaveLength(0);
  expect(screen.getByText('1234 5678 9012')).toBeTruthy();
});
