import { act, cleanup, fireEvent, renderHook, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { renderScreen } from './testing/render';
import { ToastProvider, useToast, type ToastApi } from './ToastProvider';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function mount(): Promise<ToastApi> {
  let api!: ToastApi;
  function Grab() {
    api = useToast();
    return null;
  }
  await renderScreen(
    <ToastProvider>
      <Grab />
    </ToastProvider>,
  );
  return api;
}

const shown = () => screen.queryAllByRole('status').map((el) => el.textContent);

it('numbers toasts from 1 and shows the same message in the same variant only once', async () => {
  const toast = await mount();
  let ids: number[] = [];
  act(() => {
    ids = [
      toast.show({ message: 'Saved', variant: 'success' }),
      toast.show({ message: 'Saved', variant: 'success' }),
      toast.show({ message: 'Saved', variant: 'error' }),
    ];
  });
  expect(ids).toEqual([1, 2, 3]);
  expect(shown()).toEqual(['Saved×', 'Saved×']);
});

it('removes a toast after its duration, keeps one of duration 0, and dismisses on "Dismiss"', async () => {
  const toast = await mount();
  act(() => {
    toast.show({ message: 'Brief' });
    toast.show({ message: 'Longer', durationMs: 10_000 });
    toast.show({ message: 'Sticky', durationMs: 0 });
  });
  act(() => vi.advanceTimersByTime(4_000));
  expect(shown()).toEqual(['Longer×', 'Sticky×']);
  act(() => vi.advanceTimersByTime(6_000));
  expect(shown()).toEqual(['Sticky×']);
  fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
  expect(shown()).toEqual([]);
});

it('shows a message again once the first toast of it has gone', async () => {
  const toast = await mount();
  act(() => {
    toast.show({ message: 'Copied' });
  });
  act(() => vi.advanceTimersByTime(4_000));
  act(() => {
    toast.show({ message: 'Copied' });
  });
  expect(shown()).toEqual(['Copied×']);
});

it('fails outside its provider with a text naming hook and provider', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => renderHook(() => useToast(), { wrapper: ({ children }: { children: ReactNode }) => children })).toThrow(
    'useToast called outside ToastProvider',
  );
});
