import type { ReactNode } from 'react';
import { joinClassNames } from '../classNames';
import { CheckIcon } from '../icons';

export interface CheckboxFieldProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  ariaLabel?: string;
  children?: ReactNode;
  className?: string;
}

/** A check box with a drawn box; the whole row is clickable, the native box stays reachable by keyboard. */
export function CheckboxField({ checked, onChange, ariaLabel, children, className }: CheckboxFieldProps) {
  return (
    <label className={joinClassNames('relative flex cursor-pointer items-center gap-2 select-none', className)}>
      <input
        type="checkbox"
        className="peer absolute h-4 w-4 cursor-pointer opacity-0"
        checked={checked}
        aria-label={ariaLabel}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      <span
        aria-hidden="true"
        className={joinClassNames(
          'flex h-4 w-4 shrink-0 items-center justify-center rounded border transition-colors',
          'peer-focus-visible:ring-2 peer-focus-visible:ring-primary/50',
          checked ? 'border-primary bg-primary text-primary-foreground' : 'border-border bg-transparent',
        )}
      >
        {checked ? <CheckIcon className="h-3 w-3" /> : null}
      </span>
      <span className="text-[11px] text-foreground">{children}</span>
    </label>
  );
}
