import { Button, type ButtonProps } from './Button';
import { joinClassNames } from './classNames';

const SIDES = {
  start: 'left-0',
  center: 'left-1/2 -translate-x-1/2',
  end: 'right-0',
} as const;

export interface HintButtonProps extends Omit<ButtonProps, 'title' | 'aria-label'> {
  /** The button's name, shown under it on hover and keyboard focus. */
  hint: string;
  /** Which edge of the button the hint lines up with: `end` keeps a hint at the window's right edge inside it. */
  side?: keyof typeof SIDES;
}

/**
 * An icon button whose name shows under it, drawn by the page rather than through `title`: the web view's own tooltip
 * stays up after the button has gone while the pointer rests (the lock button, say), the page's goes with it.
 */
export function HintButton({ hint, side = 'center', ...rest }: HintButtonProps) {
  return (
    <span className="group/hint relative inline-flex">
      <Button aria-label={hint} {...rest} />
      {/* Its text is the button's name already: not a description to read out a second time. */}
      <span
        role="tooltip"
        className={joinClassNames(
          'pointer-events-none invisible absolute top-full z-50 mt-1 rounded-md border border-border bg-foreground px-2 py-1 text-xs whitespace-nowrap text-background opacity-0 shadow-md transition-[opacity,visibility] duration-100',
          'group-hover/hint:visible group-hover/hint:opacity-100 group-hover/hint:delay-500',
          'group-has-[:focus-visible]/hint:visible group-has-[:focus-visible]/hint:opacity-100',
          SIDES[side],
        )}
      >
        {hint}
      </span>
    </span>
  );
}
