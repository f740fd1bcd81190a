import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { PlaceholderScreen } from './PlaceholderScreen';

afterEach(() => {
  cleanup();
  delete window.__corvaneHost;
});

it.each([
  ['the version from the core', '{"ok":"0.1.0"}', 'Core 0.1.0 ready'],
  [
    'the native error text',
    '{"error":"Command core_version not found"}',
    'Core unavailable: Command core_version not found',
  ],
])('shows %s', async (_kind, replyLine, text) => {
  window.__corvaneHost = async () => replyLine;
  render(<PlaceholderScreen />);
  expect(screen.getByRole('heading', { name: 'Corvane' })).toBeTruthy();
  await waitFor(() => expect(screen.getByRole('status').textContent).toBe(text));
});
