import { useLingui } from '@lingui/react/macro';
import { useId, useState, type ReactNode } from 'react';
import { ChevronDownIcon, ChevronRightIcon } from '../icons';

export interface AdvancedToggleProps {
  children?: ReactNode;
  /** Given, the control follows it and reports presses through `onOpenChange`; else it keeps its own state. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

/** A collapsed "Advanced" part. */
export function AdvancedToggle({ children, open, onOpenChange }: AdvancedToggleProps) {
  const { t } = useLingui();
  const [ownOpen, setOwnOpen] = useState(false);
  const contentId = useId();
  const isOpen = open ?? ownOpen;
  const toggle = () => {
    if (open === undefined) setOwnOpen(!isOpen);
    onOpenChange?.(!isOpen);
  };
  return (
    <div className="flex flex-col">
      <button
        type="button"
        aria-expanded={isOpen}
        aria-controls={contentId}
        onClick={toggle}
        className="inline-flex items-center gap-1 self-start text-sm text-muted-foreground hover:text-foreground focus-visible:underline focus-visible:outline-none"
      >
        {isOpen ? <ChevronDownIcon /> : <ChevronRightIcon />}
        {t`Advanced`}
      </button>
      {isOpen ? (
        <div id={contentId} className="mt-3 ml-2 flex flex-col gap-4 border-l border-border pl-4">
          {children}
        </div>
      ) : null}
    </div>
  );
}
