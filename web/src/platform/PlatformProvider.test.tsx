import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { createDesktopPlatform } from './desktop';
import { PlatformProvider, usePlatform } from './PlatformProvider';

afterEach(cleanup);

function Target() {
  return <p>{usePlatform().target}</p>;
}

it('hands the object to the page tree', () => {
  render(
    <PlatformProvider platform={createDesktopPlatform()}>
      <Target />
    </PlatformProvider>,
  );
  expect(screen.getByText('desktop')).toBeTruthy();
});

it('fails outside the provider, naming the hook and the provider', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => render(<Target />)).toThrow(/^usePlatform called outside PlatformProvider$/);
});
