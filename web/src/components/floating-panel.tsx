// A panel (a menu, a confirmation) floating by the control that opened it. It stays in the page right after that
// control, so the focus order runs trigger, panel, what follows; shown as a popover in the top layer, a scrolling or
// transformed list never clips or shifts it. Placed above the control when there is no room below.
import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { joinClassNames } from './classNames';
import { useMenuFocus } from './menu-keys';
import { useOutsidePress } from './use-outside-press';

export interface FloatingPanelProps {
  anchor: RefObject<HTMLElement | null>;
  open: boolean;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  /** Extra elements whose presses do not count as outside (besides the anchor and the panel). */
  inside?: readonly RefObject<HTMLElement | null>[];
  role?: string;
  label?: string;
}

// Where the popover API is missing (the unit tests' DOM), the panel is a plain fixed box in the same place.
const POPOVER = typeof HTMLElement !== 'undefined' && typeof HTMLElement.prototype.showPopover === 'function';

const GAP = 4;
const MARGIN = 8;

export function FloatingPanel({
  anchor,
  open,
  onClose,
  children,
  className,
  inside = [],
  role,
  label,
}: FloatingPanelProps) {
  const panel = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; right: number } | null>(null);
  useOutsidePress([anchor, panel, ...inside], open, onClose);
  // Focus moves in once the panel is placed: hidden while it is measured, it cannot take focus.
  const onKeyDown = useMenuFocus(panel, { open: open && place !== null, trigger: anchor, onClose });

  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    // Shown before the menu's focus effect runs: a closed popover cannot take focus.
    const el = panel.current;
    if (el && POPOVER && !el.matches(':popover-open')) el.showPopover();
    const update = () => {
      const a = anchor.current?.getBoundingClientRect();
      if (!a) return;
      const height = panel.current?.offsetHeight ?? 0;
      const below = a.bottom + GAP;
      const top =
        below + height > window.innerHeight - MARGIN && a.top - GAP - height >= MARGIN ? a.top - GAP - height : below;
      setPlace({ top, right: Math.max(MARGIN, window.innerWidth - a.right) });
    };
    update();
    // Escape while the focus is elsewhere (still on the trigger) closes too.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented) onClose();
    };
    window.addEventListener('scroll', update, true);
    window.addEventListener('resize', update);
    document.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('scroll', update, true);
      window.removeEventListener('resize', update);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, anchor, onClose, children]);

  if (!open) return null;
  return (
    <div
      ref={panel}
      popover={POPOVER ? 'manual' : undefined}
      role={role}
      aria-label={label}
      onKeyDown={onKeyDown}
      style={
        place
          ? { top: place.top, right: place.right, left: 'auto', bottom: 'auto' }
          : { top: 0, right: 0, left: 'auto', bottom: 'auto', visibility: 'hidden' }
      }
      className={joinClassNames(
        'fixed z-40 m-0 min-w-44 max-w-[calc(100vw-1rem)] rounded-lg border border-border bg-card p-1 text-card-foreground shadow-lg',
        className,
      )}
    >
      {children}
    </div>
  );
}

/** One item of a floating menu. */
export function MenuItem({
  children,
  destructive = false,
  className,
  ...rest
}: React.ButtonHTMLAttributes<HTMLButtonElement> & { destructive?: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      className={joinClassNames(
        'flex w-full items-center gap-2 rounded-md px-2.5 py-2 text-left text-sm outline-none',
        'hover:bg-muted focus-visible:bg-muted disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent',
        destructive ? 'text-destructive' : 'text-foreground',
        className,
      )}
      {...rest}
    >
      {children}
    </button>
  );
}
