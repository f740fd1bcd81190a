import { act, cleanup, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { renderScreen } from '../testing/render';
import type { Score } from './estimator';
import { PasswordStrengthMeter, strengthLevel, strengthWidth } from './PasswordStrengthMeter';

afterEach(cleanup);

it.each<[Score, boolean, string, number]>([
  [0, false, 'destructive', 20],
  [1, false, 'destructive', 40],
  [2, false, 'warn', 60],
  [3, false, 'ok', 80],
  [4, false, 'ok', 100],
  [4, true, 'destructive', 5],
])('score %i, breached %s: level %s, %i%% wide', (score, breached, level, width) => {
  expect(strengthLevel(score, breached)).toBe(level);
  expect(strengthWidth(score, breached)).toBe(width);
});

/** A scorer whose answers the test releases one by one, in any order. */
function manualScorer() {
  const pending = new Map<string, (score: Score) => void>();
  return {
    scorer: (password: string) => new Promise<Score>((resolve) => pending.set(password, resolve)),
    /** Resolves once the meter has asked for a rating of `password`. */
    asked: (password: string) => vi.waitFor(() => expect(pending.has(password)).toBe(true)),
    answer: async (password: string, score: Score) => {
      await vi.waitFor(() => expect(pending.has(password)).toBe(true));
      await act(async () => pending.get(password)!(score));
    },
  };
}

it('shows nothing for an empty password or while the score is unknown', async () => {
  const { scorer } = manualScorer();
  const { container, rerender } = await renderScreen(<PasswordStrengthMeter value="" scorer={scorer} />);
  expect(container.textContent).toBe('');
  rerender(<PasswordStrengthMeter value="pending" scorer={scorer} />);
  expect(container.textContent).toBe('');
});

it('shows the word and bar of the score, and "Breached" over a strong score', async () => {
  const { scorer, answer } = manualScorer();
  const { rerender } = await renderScreen(<PasswordStrengthMeter value="abc" label="Password" scorer={scorer} />);
  await answer('abc', 2);
  expect(screen.getByText('Password')).toBeTruthy();
  expect(screen.getByText('Fair').className).toContain('text-yellow');
  rerender(<PasswordStrengthMeter value="abc" breached scorer={scorer} />);
  expect(screen.getByText('Strength')).toBeTruthy();
  expect(screen.getByText('Breached').className).toContain('text-destructive');
  expect(screen.getByTestId('strength-bar').style.width).toBe('5%');
});

it('rates once typing pauses, not every keystroke', async () => {
  const { scorer, answer } = manualScorer();
  const rated: string[] = [];
  const counting = (password: string) => (rated.push(password), scorer(password));
  const { rerender } = await renderScreen(<PasswordStrengthMeter value="a" scorer={counting} />);
  for (const value of ['ab', 'abc', 'abcd']) rerender(<PasswordStrengthMeter value={value} scorer={counting} />);
  await answer('abcd', 3);
  expect(screen.getByText('Strong')).toBeTruthy();
  expect(rated).toEqual(['abcd']);
});

it('never shows the score of an earlier value that answered late', async () => {
  const { scorer, asked, answer } = manualScorer();
  const { rerender, container } = await renderScreen(<PasswordStrengthMeter value="a" scorer={scorer} />);
  await asked('a');
  rerender(<PasswordStrengthMeter value="ab" scorer={scorer} />);
  await answer('a', 4);
  expect(container.textContent).toBe('');
  await answer('ab', 1);
  expect(screen.getByText('Weak')).toBeTruthy();
  await answer('a', 4);
  expect(screen.queryByText('Very strong')).toBeNull();
});
