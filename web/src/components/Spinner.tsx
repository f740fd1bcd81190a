import { joinClassNames } from './classNames';

/** A turning ring; a status for assistive technology only when given a label. */
export function Spinner({ className, label }: { className?: string; label?: string }) {
  return (
    <span
      role={label ? 'status' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      className={joinClassNames(
        'inline-block h-4 w-4 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent',
        className,
      )}
    />
  );
}

/** The pending screen of a route whose page module is still loading. */
export function CentredSpinner({ label }: { label?: string }) {
  return (
    <div className="flex min-h-[50vh] flex-1 items-center justify-center text-muted-foreground">
      <Spinner className="h-6 w-6" {...(label ? { label } : {})} />
    </div>
  );
}
