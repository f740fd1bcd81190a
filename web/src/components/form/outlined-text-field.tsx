import { useId, type InputHTMLAttributes, type ReactNode, type Ref } from 'react';
import { joinClassNames } from '../classNames';
import { FieldError, Outline, type FieldSize } from './outline';

export interface OutlinedTextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size'> {
  label: ReactNode;
  error?: string | undefined;
  size?: FieldSize;
  startAdornment?: ReactNode;
  endAdornment?: ReactNode;
  /** Classes for the input itself, such as more room for an end adornment of two buttons. */
  inputClassName?: string;
  ref?: Ref<HTMLInputElement> | undefined;
}

// The placeholder of one blank lets CSS tell an empty field (placeholder shown) from a filled one.
const FLOATED = 'peer-focus:[&>legend]:max-w-full peer-[:not(:placeholder-shown)]:[&>legend]:max-w-full';

/** A text field whose label floats into a gap in its outline once it has focus or a value. */
export function OutlinedTextField({
  label,
  error,
  size = 'md',
  startAdornment,
  endAdornment,
  id,
  className,
  inputClassName,
  disabled,
  ref,
  ...rest
}: OutlinedTextFieldProps) {
  const ownId = useId();
  const inputId = id ?? ownId;
  const errorId = `${inputId}-error`;
  const sm = size === 'sm';
  return (
    <div className={joinClassNames('flex flex-col', className)}>
      <div className={joinClassNames('relative', disabled && 'cursor-not-allowed opacity-50')}>
        {startAdornment ? (
          <span
            className={joinClassNames(
              'pointer-events-none absolute inset-y-0 left-0 flex items-center justify-center text-muted-foreground',
              sm ? 'w-8' : 'w-10',
            )}
          >
            {startAdornment}
          </span>
        ) : null}
        <input
          ref={ref}
          id={inputId}
          placeholder=" "
          disabled={disabled}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? errorId : undefined}
          className={joinClassNames(
            'peer block w-full rounded-lg bg-transparent text-foreground outline-none placeholder:text-transparent',
            'disabled:cursor-not-allowed',
            sm ? 'px-2.5 py-2 text-xs' : 'p-3 text-sm',
            startAdornment ? (sm ? 'pl-8' : 'pl-10') : undefined,
            endAdornment ? (sm ? 'pr-8' : 'pr-10') : undefined,
            inputClassName,
          )}
          {...rest}
        />
        <label
          htmlFor={inputId}
          className={joinClassNames(
            'pointer-events-none absolute top-1/2 origin-left -translate-y-1/2 truncate transition-all duration-150',
            'max-w-[calc(100%-1.5rem)]',
            sm ? 'text-xs' : 'text-sm',
            startAdornment ? (sm ? 'left-8' : 'left-10') : sm ? 'left-2.5' : 'left-3',
            'peer-focus:top-0 peer-focus:left-3 peer-focus:scale-75',
            'peer-[:not(:placeholder-shown)]:top-0 peer-[:not(:placeholder-shown)]:left-3 peer-[:not(:placeholder-shown)]:scale-75',
            error ? 'text-destructive' : 'text-muted-foreground peer-focus:text-primary',
          )}
        >
          {label}
        </label>
        <Outline label={label} error={Boolean(error)} size={size} gap={FLOATED} />
        {endAdornment ? (
          <span
            className={joinClassNames(
              'absolute inset-y-0 right-0 flex items-center justify-center',
              sm ? 'min-w-8' : 'min-w-10',
            )}
          >
            {endAdornment}
          </span>
        ) : null}
      </div>
      <FieldError id={errorId} error={error} />
    </div>
  );
}
