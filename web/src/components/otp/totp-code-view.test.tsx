import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { TOTP } from 'otpauth';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderInLocale } from '../../i18n/testing';
import { TotpCodeView } from './totp-code-view';

const SECRET = 'JBSWY3DPEHPK3PXP';
// 10 s into a minute, and so into a 30 s period too.
const START = 1_800_000_010_000;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(START);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const codeAt = (at: number, options: { digits?: number; period?: number } = {}) =>
  new TOTP({ secret: SECRET, ...options }).generate({ timestamp: at });
const codeGroups = () =>
  Array.from(screen.getByText('Verification code (TOTP)').nextElementSibling!.children, (g) => g.textContent);

describe('TotpCodeView', () => {
  it('shows a 6-digit code in two groups and counts down every second', async () => {
    const onCopy = vi.fn();
    await renderInLocale(<TotpCodeView totp={SECRET} target={{ copied: undefined, onCopy }} />);
    const code = codeAt(START);
    expect(codeGroups()).toEqual([code.slice(0, 3), code.slice(3)]);
    expect(screen.getByTitle('20s left').className).toMatch(/text-muted-foreground/);

    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.getByTitle('19s left')).toBeTruthy();
    act(() => vi.advanceTimersByTime(14_000));
    expect(screen.getByTitle('5s left').className).toMatch(/text-destructive/);
    act(() => vi.advanceTimersByTime(5_000));
    expect(screen.getByTitle('30s left')).toBeTruthy();
    expect(codeGroups().join('')).toBe(codeAt(START + 20_000));

    fireEvent.click(screen.getByRole('button', { name: 'Copy verification code' }));
    expect(onCopy).toHaveBeenCalledWith('totp', codeAt(START + 20_000));
  });

  it('shows an 8-digit code of a 60 s key whole, changing once a minute', async () => {
    const uri = `otpauth://totp/Site:me?secret=${SECRET}&digits=8&period=60`;
    await renderInLocale(<TotpCodeView totp={uri} target={{ copied: undefined, onCopy: () => {} }} />);
    expect(codeGroups()).toEqual([codeAt(START, { digits: 8, period: 60 })]);
    expect(screen.getByTitle('50s left')).toBeTruthy();
    act(() => vi.advanceTimersByTime(49_000));
    expect(codeGroups()).toEqual([codeAt(START, { digits: 8, period: 60 })]);
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.getByTitle('60s left')).toBeTruthy();
    expect(codeGroups()).toEqual([codeAt(START + 50_000, { digits: 8, period: 60 })]);
  });

  it('says so when the key cannot make codes', async () => {
    await renderInLocale(
      <TotpCodeView totp="otpauth://hotp/x?secret=AAAA&counter=1" target={{ copied: undefined, onCopy: () => {} }} />,
    );
    expect(screen.getByText("This authenticator key is invalid and can't generate codes.")).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });
});
