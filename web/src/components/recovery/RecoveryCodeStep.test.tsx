import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { renderScreen } from '../testing/render';
import type { Platform } from '../../platform/types';
import { RecoveryCodeStep } from './RecoveryCodeStep';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const CODE = 'ABCDE-FGHJK-MNPQR-STVWX-YZ012-34567';

function platformWith(exportBytes: Platform['shell']['exportBytes'], copy: Platform['clipboard']['copy']) {
  return { shell: { appName: 'Corvane', exportBytes }, clipboard: { copy } } as unknown as Platform;
}

it('copies through the platform clipboard, which clears it later, and says so for 1.5 s', async () => {
  const copy = vi.fn(async () => {});
  await renderScreen(<RecoveryCodeStep code={CODE} onContinue={() => {}} />, {
    platform: platformWith(vi.fn(), copy),
  });
  vi.useFakeTimers();
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
  expect(copy).toHaveBeenCalledWith(CODE);
  expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
  act(() => vi.advanceTimersByTime(1_500));
  expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
});

it('stays silent when the copy fails', async () => {
  await renderScreen(<RecoveryCodeStep code={CODE} onContinue={() => {}} />, {
    platform: platformWith(vi.fn(), async () => Promise.reject(new Error('no clipboard'))),
  });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
  expect(screen.queryByRole('button', { name: 'Copied' })).toBeNull();
});

it('downloads the recovery-code file in the active language', async () => {
  const exportBytes = vi.fn(async () => '/saved/recovery.txt');
  await renderScreen(<RecoveryCodeStep code={CODE} onContinue={() => {}} />, {
    platform: platformWith(exportBytes, vi.fn()),
    locale: 'de',
  });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Herunterladen' })));
  const [name, bytes, type] = exportBytes.mock.calls[0] as unknown as [string, Uint8Array, string];
  expect([name, type]).toEqual(['corvane-recovery-code.txt', 'text/plain']);
  const lines = new TextDecoder().decode(bytes).split('\n');
  expect(lines.slice(0, 4)).toEqual(['Corvane-Wiederherstellungscode', '', CODE, '']);
  expect(lines[4]).toMatch(/^Bewahre dies sicher und offline auf\./);
  expect(lines[5]).toBe('');
});

it.each([
  ['a shell without the save dialog', new Error('Command plugin:dialog|save not found'), true],
  ['a failed write', new Error('write export: No space left on device (os error 28)'), false],
])('reports only that saving is not available, after %s', async (_case, failure, reported) => {
  await renderScreen(<RecoveryCodeStep code={CODE} onContinue={() => {}} />, {
    platform: platformWith(async () => Promise.reject(failure), vi.fn()),
  });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Download' })));
  await waitFor(() => expect(screen.queryByText(/Saving a file isn't available/) !== null).toBe(reported));
});

it('continues with the given label and shows a given title', async () => {
  const onContinue = vi.fn();
  await renderScreen(
    <RecoveryCodeStep code={CODE} title="Your new recovery code" continueLabel="Done" onContinue={onContinue} />,
    { platform: platformWith(vi.fn(), vi.fn()) },
  );
  expect(screen.getByRole('heading', { name: 'Your new recovery code' })).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Done' }));
  expect(onContinue).toHaveBeenCalledOnce();
});
