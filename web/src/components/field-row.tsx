// One labelled value of an entry screen with its reveal toggle and copy button. Copying is the screen's: it hands
// the value on and names what was copied last, which shows the check mark on every button of that name.
import { useLingui } from '@lingui/react/macro';
import type { ReactNode } from 'react';
import { Button } from './Button';
import { joinClassNames } from './classNames';
import { CheckIcon, CopyIcon, EyeIcon, EyeOffIcon } from './icons';

/** The copied name and copy action that a screen passes to its rows. */
export interface CopyTarget {
  copied: string | undefined;
  onCopy(name: string, value: string): void;
}

export interface RevealToggle {
  shown: boolean;
  onToggle(): void;
  showLabel: string;
  hideLabel: string;
}

export function RevealButton({ shown, onToggle, showLabel, hideLabel }: RevealToggle) {
  const label = shown ? hideLabel : showLabel;
  return (
    <Button
      variant="ghost"
      size="icon"
      aria-label={label}
      title={label}
      aria-pressed={shown}
      onClick={onToggle}
      className="text-muted-foreground hover:text-foreground"
    >
      {shown ? <EyeOffIcon /> : <EyeIcon />}
    </Button>
  );
}

export function CopyButton({
  label,
  name,
  value,
  target,
}: {
  label: string;
  name: string;
  value: string;
  target: CopyTarget;
}) {
  const done = target.copied === name;
  return (
    <Button
      variant="ghost"
      size="icon"
      aria-label={label}
      title={label}
      onClick={() => target.onCopy(name, value)}
      className={joinClassNames('text-muted-foreground hover:text-foreground', done && 'text-foreground')}
    >
      {done ? <CheckIcon className="text-green-600 dark:text-green-400" /> : <CopyIcon />}
    </Button>
  );
}

export interface FieldRowProps {
  label: string;
  icon?: ReactNode;
  /** What the row shows: the value, its mask or "-". */
  children: ReactNode;
  mono?: boolean;
  /** A multi-line value kept as written (keys). */
  preformatted?: boolean;
  reveal?: RevealToggle | undefined;
  /** What the copy button copies and under which name; without it the row has no copy button. */
  copy?: { name: string; value: string; label?: string } | undefined;
  target?: CopyTarget | undefined;
}

export function FieldRow({ label, icon, children, mono, preformatted, reveal, copy, target }: FieldRowProps) {
  const { t } = useLingui();
  const ValueTag = preformatted ? 'pre' : 'div';
  return (
    <div className="flex items-start gap-2 px-4 py-2.5">
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5 text-xs text-muted-foreground">
          {icon}
          <span>{label}</span>
        </div>
        <ValueTag
          className={joinClassNames(
            'mt-0.5 max-h-40 overflow-auto text-sm break-words text-foreground',
            (mono || preformatted) && 'font-mono',
            preformatted && 'text-xs whitespace-pre-wrap break-all',
          )}
        >
          {children}
        </ValueTag>
      </div>
      <div className="flex shrink-0 items-center">
        {reveal ? <RevealButton {...reveal} /> : null}
        {copy && target ? (
          <CopyButton
            label={copy.label ?? t`Copy ${label.toLocaleLowerCase()}`}
            name={copy.name}
            value={copy.value}
            target={target}
          />
        ) : null}
      </div>
    </div>
  );
}
