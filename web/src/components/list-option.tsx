// One option of a listbox whose focus stays in its text field (see useListbox): pressing it keeps that focus.
import type { ReactNode } from 'react';
import { joinClassNames } from './classNames';

export function ListOption({
  id,
  active,
  onHover,
  onChoose,
  children,
}: {
  id: string;
  active: boolean;
  onHover(): void;
  onChoose(): void;
  children: ReactNode;
}) {
  return (
    <li
      id={id}
      role="option"
      aria-selected={active}
      onMouseDown={(e) => e.preventDefault()}
      onMouseMove={active ? undefined : onHover}
      onClick={onChoose}
      className={joinClassNames(
        'flex cursor-pointer items-center gap-2 rounded-md px-2.5 py-1.5 text-left text-sm text-foreground',
        active ? 'bg-muted outline-2 -outline-offset-2 outline-ring' : 'hover:bg-muted',
      )}
    >
      {children}
    </li>
  );
}
