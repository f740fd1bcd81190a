import { useId, type ReactNode, type Ref, type SelectHTMLAttributes } from 'react';
import { joinClassNames } from '../classNames';
import { ChevronDownIcon } from '../icons';
import { FieldError, Outline } from './outline';

export interface OutlinedSelectProps extends SelectHTMLAttributes<HTMLSelectElement> {
  label: ReactNode;
  error?: string | undefined;
  ref?: Ref<HTMLSelectElement>;
}

/** A drop-down list in the outlined look; its label always sits on the outline. */
export function OutlinedSelect({ label, error, id, className, disabled, children, ref, ...rest }: OutlinedSelectProps) {
  const ownId = useId();
  const selectId = id ?? ownId;
  const errorId = `${selectId}-error`;
  return (
    <div className={joinClassNames('flex flex-col', className)}>
      <div className={joinClassNames('relative', disabled && 'cursor-not-allowed opacity-50')}>
        <select
          ref={ref}
          id={selectId}
          disabled={disabled}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? errorId : undefined}
          className={joinClassNames(
            'peer block w-full appearance-none rounded-lg bg-transparent p-3 pr-9 text-sm text-foreground outline-none',
            '[&>option]:bg-card disabled:cursor-not-allowed',
          )}
          {...rest}
        >
          {children}
        </select>
        <label
          htmlFor={selectId}
          className={joinClassNames(
            'pointer-events-none absolute top-0 left-3 origin-left -translate-y-1/2 scale-75 truncate text-sm',
            error ? 'text-destructive' : 'text-muted-foreground peer-focus:text-primary',
          )}
        >
          {label}
        </label>
        <Outline label={label} error={Boolean(error)} size="md" gap="[&>legend]:max-w-full" />
        <ChevronDownIcon className="pointer-events-none absolute top-1/2 right-3 -translate-y-1/2 text-muted-foreground" />
      </div>
      <FieldError id={errorId} error={error} />
    </div>
  );
}
