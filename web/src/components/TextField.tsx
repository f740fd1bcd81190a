import { useId, type InputHTMLAttributes, type ReactNode, type Ref } from 'react';
import { joinClassNames } from './classNames';

/** The look of a text input, shared by every field; `extra` adds classes such as room for a trailing button. */
export function inputClassName(error: ReactNode, extra?: string): string {
  return joinClassNames(
    'h-10 w-full rounded-lg border bg-card px-3 text-foreground outline-none',
    'placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50',
    error ? 'border-destructive' : 'border-border',
    extra,
  );
}

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: ReactNode;
  error?: string | undefined;
  ref?: Ref<HTMLInputElement>;
}

/** A labelled one-line text field with its error under it. */
export function TextField({ label, error, id, className, ref, ...rest }: TextFieldProps) {
  const ownId = useId();
  const inputId = id ?? ownId;
  const errorId = `${inputId}-error`;
  return (
    <div className={joinClassNames('flex flex-col gap-1.5', className)}>
      <label htmlFor={inputId} className="text-sm text-foreground">
        {label}
      </label>
      <input
        ref={ref}
        id={inputId}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        className={inputClassName(error)}
        {...rest}
      />
      {error ? (
        <p id={errorId} role="alert" className="text-sm text-destructive">
          {error}
        </p>
      ) : null}
    </div>
  );
}
