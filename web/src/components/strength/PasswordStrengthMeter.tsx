import { useLingui } from '@lingui/react/macro';
import { joinClassNames } from '../classNames';
import type { Score } from './estimator';
import { usePasswordScore } from './usePasswordScore';

export type StrengthLevel = 'destructive' | 'warn' | 'ok';

export function strengthLevel(score: Score, breached: boolean): StrengthLevel {
  if (breached || score < 2) return 'destructive';
  return score === 2 ? 'warn' : 'ok';
}

/** Percent of the track: a sliver when breached, else a fifth per score step. */
export function strengthWidth(score: Score, breached: boolean): number {
  return breached ? 5 : ((score + 1) / 5) * 100;
}

const TEXT = { destructive: 'text-destructive', warn: 'text-yellow-600 dark:text-yellow-400', ok: 'text-primary' };
const BAR = { destructive: 'bg-destructive', warn: 'bg-yellow-500', ok: 'bg-primary' };

export interface PasswordStrengthMeterProps {
  value: string;
  label?: string;
  breached?: boolean;
  className?: string;
  /** For tests: rates without the real estimator. */
  scorer?: (password: string) => Promise<Score>;
}

export function PasswordStrengthMeter({
  value,
  label,
  breached = false,
  className,
  scorer,
}: PasswordStrengthMeterProps) {
  const { t } = useLingui();
  const score = usePasswordScore(value, scorer);
  if (value === '' || score === undefined) return null;
  const words = [t`Very weak`, t`Weak`, t`Fair`, t`Strong`, t`Very strong`];
  const level = strengthLevel(score, breached);
  const word = breached ? t`Breached` : words[score];
  return (
    <div className={joinClassNames('mt-2', className)}>
      <div className="flex items-center justify-between text-xs">
        <span className="text-muted-foreground">{label ?? t`Strength`}</span>
        <span className={joinClassNames('font-medium', TEXT[level])}>{word}</span>
      </div>
      <div className="mt-1 h-1.5 w-full overflow-hidden rounded-full bg-muted">
        <div
          data-testid="strength-bar"
          className={joinClassNames('h-full rounded-full transition-[width] duration-300', BAR[level])}
          style={{ width: `${strengthWidth(score, breached)}%` }}
        />
      </div>
    </div>
  );
}
