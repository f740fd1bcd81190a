import { useId, type ReactNode, type Ref, type TextareaHTMLAttributes } from 'react';
import { joinClassNames } from '../classNames';
import { FieldError, Outline } from './outline';

export interface OutlinedTextAreaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  label: ReactNode;
  error?: string | undefined;
  ref?: Ref<HTMLTextAreaElement>;
}

const FLOATED = 'peer-focus:[&>legend]:max-w-full peer-[:not(:placeholder-shown)]:[&>legend]:max-w-full';

/** The outlined text field's look for several lines; the label floats as soon as it has focus or text. */
export function OutlinedTextArea({ label, error, id, className, ref, ...rest }: OutlinedTextAreaProps) {
  const ownId = useId();
  const areaId = id ?? ownId;
  const errorId = `${areaId}-error`;
  return (
    <div className={joinClassNames('flex flex-col', className)}>
      <div className="relative">
        <textarea
          ref={ref}
          id={areaId}
          placeholder=" "
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? errorId : undefined}
          className="peer block w-full resize-y rounded-lg bg-transparent p-3 text-sm text-foreground outline-none placeholder:text-transparent"
          {...rest}
        />
        <label
          htmlFor={areaId}
          className={joinClassNames(
            'pointer-events-none absolute top-3 left-3 origin-left truncate text-sm transition-all duration-150',
            'peer-focus:top-0 peer-focus:-translate-y-1/2 peer-focus:scale-75',
            'peer-[:not(:placeholder-shown)]:top-0 peer-[:not(:placeholder-shown)]:-translate-y-1/2 peer-[:not(:placeholder-shown)]:scale-75',
            error ? 'text-destructive' : 'text-muted-foreground peer-focus:text-primary',
          )}
        >
          {label}
        </label>
        <Outline label={label} error={Boolean(error)} size="md" gap={FLOATED} />
      </div>
      <FieldError id={errorId} error={error} />
    </div>
  );
}
