import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { PasswordInput } from './PasswordInput';
import { renderScreen } from './testing/render';

afterEach(cleanup);

it('hides the secret until its end button shows it, and carries its error', async () => {
  await renderScreen(<PasswordInput label="Master password" error="Incorrect master password" />);
  const field = screen.getByLabelText('Master password') as HTMLInputElement;
  expect(field.type).toBe('password');
  expect(['autocomplete', 'autocorrect', 'autocapitalize', 'spellcheck'].map((a) => field.getAttribute(a))).toEqual([
    'off',
    'off',
    'off',
    'false',
  ]);
  expect(field.getAttribute('aria-invalid')).toBe('true');
  expect(screen.getByRole('alert').textContent).toBe('Incorrect master password');

  const toggle = screen.getByRole('button', { name: 'Show password' });
  // A keyboard user reaches it too: it is in the Tab order.
  expect(toggle.tabIndex).toBe(0);
  fireEvent.click(toggle);
  expect(field.type).toBe('text');
  fireEvent.click(screen.getByRole('button', { name: 'Hide password' }));
  expect(field.type).toBe('password');
});
