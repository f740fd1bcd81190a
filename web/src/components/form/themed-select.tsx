import type { Ref, SelectHTMLAttributes } from 'react';
import { joinClassNames } from '../classNames';
import { ChevronDownIcon } from '../icons';

export interface ThemedSelectProps extends SelectHTMLAttributes<HTMLSelectElement> {
  /** Classes of the box around the select (its place in the layout). */
  className?: string | undefined;
  /** Classes of the select itself (its size, border and padding). */
  selectClassName?: string | undefined;
  ref?: Ref<HTMLSelectElement>;
}

/** A drop-down drawn by the theme in both modes: a native one (WebKitGTK's especially) draws the system's light
 * box under the theme's text colour, so the chosen value vanishes in dark mode. */
export function ThemedSelect({ className, selectClassName, children, ref, ...rest }: ThemedSelectProps) {
  return (
    <div className={joinClassNames('relative', className)}>
      <select
        ref={ref}
        className={joinClassNames(
          'w-full appearance-none bg-card pr-8 text-foreground [&>option]:bg-card [&>option]:text-foreground',
          selectClassName,
        )}
        {...rest}
      >
        {children}
      </select>
      <ChevronDownIcon className="pointer-events-none absolute top-1/2 right-2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
    </div>
  );
}
