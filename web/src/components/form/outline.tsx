// The outline shared by the outlined text field and drop-down list: a border drawn over the control that leaves a
// gap in its top edge for the floating label. The legend's text is invisible; it only sizes the gap.
import type { ReactNode } from 'react';
import { joinClassNames } from '../classNames';

export type FieldSize = 'md' | 'sm';

export function Outline({
  label,
  error,
  size,
  gap,
}: {
  label: ReactNode;
  error: boolean;
  size: FieldSize;
  /** Classes of the outline that open the legend's gap (its child): always for a list, on focus or with a value
   * for a text field. */
  gap: string;
}) {
  return (
    <fieldset
      aria-hidden="true"
      className={joinClassNames(
        'pointer-events-none absolute inset-x-0 -top-[5px] bottom-0 m-0 rounded-lg border px-2 text-left',
        'transition-colors duration-150',
        error ? 'border-destructive' : 'border-border/50 peer-focus:border-primary',
        gap,
      )}
    >
      <legend
        className={joinClassNames(
          'invisible block h-[11px] w-auto overflow-hidden p-0 whitespace-nowrap',
          'max-w-[0.01px] transition-[max-width] duration-150',
          size === 'sm' ? 'text-[0.5625rem]' : 'text-[0.66rem]',
        )}
      >
        <span className="inline-block px-1 opacity-0">{label}</span>
      </legend>
    </fieldset>
  );
}

export function FieldError({ id, error }: { id: string; error: string | undefined }) {
  if (!error) return null;
  return (
    <p id={id} className="mt-1 text-xs text-destructive">
      {error}
    </p>
  );
}
