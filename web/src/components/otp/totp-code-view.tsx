// The one-time code of a login on the detail screen: the current code, a countdown to the next one and a copy
// button. A clock ticks every second from the moment the block is shown and recomputes both from the current time.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useMemo, useState } from 'react';
import { currentTotp, parseTotp, totpCodeGroups } from '../../core/otp/totp';
import { joinClassNames } from '../classNames';
import { CopyButton, type CopyTarget } from '../field-row';

const TICK_MS = 1000;
const RADIUS = 11;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const WARN_SECONDS = 5;

export function TotpCodeView({ totp, target }: { totp: string; target: CopyTarget }) {
  const { t } = useLingui();
  const parsed = useMemo(() => parseTotp(totp), [totp]);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, []);

  const label = t`Verification code (TOTP)`;
  if (!parsed) {
    return (
      <div className="px-4 py-2.5">
        <div className="text-xs text-muted-foreground">{label}</div>
        <p className="mt-0.5 text-sm text-destructive">{t`This authenticator key is invalid and can't generate codes.`}</p>
      </div>
    );
  }

  const { code, secondsRemaining } = currentTotp(parsed.generator, now);
  const { period } = parsed.generator;
  return (
    <div className="flex items-center gap-2 px-4 py-2.5">
      <div className="min-w-0 flex-1">
        <div className="text-xs text-muted-foreground">{label}</div>
        <div className="mt-0.5 flex gap-2 font-mono text-lg tracking-wider text-foreground">
          {totpCodeGroups(code).map((group, i) => (
            <span key={i}>{group}</span>
          ))}
        </div>
      </div>
      <Countdown remaining={secondsRemaining} period={period} />
      <CopyButton label={t`Copy verification code`} name="totp" value={code} target={target} />
    </div>
  );
}

function Countdown({ remaining, period }: { remaining: number; period: number }) {
  const { t } = useLingui();
  const fraction = Math.min(1, Math.max(0, remaining / period));
  const warn = remaining <= WARN_SECONDS;
  const tip = t`${remaining}s left`;
  return (
    <div
      title={tip}
      className={joinClassNames(
        'relative flex h-7 w-7 shrink-0 items-center justify-center',
        warn ? 'text-destructive' : 'text-muted-foreground',
      )}
    >
      <svg aria-hidden="true" width="28" height="28" viewBox="0 0 28 28" className="absolute inset-0 -rotate-90">
        <circle cx="14" cy="14" r={RADIUS} fill="none" stroke="currentColor" strokeOpacity={0.2} strokeWidth={2} />
        <circle
          cx="14"
          cy="14"
          r={RADIUS}
          fill="none"
          stroke="currentColor"
          strokeWidth={2}
          strokeLinecap="round"
          strokeDasharray={CIRCUMFERENCE}
          strokeDashoffset={CIRCUMFERENCE * (1 - fraction)}
          style={{ transition: 'stroke-dashoffset 1s linear' }}
        />
      </svg>
      <span className="relative text-[10px] font-medium tabular-nums">{remaining}</span>
    </div>
  );
}
