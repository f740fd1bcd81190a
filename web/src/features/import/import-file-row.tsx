// One row of the import wizard that opens the web view's file chooser: an initial, a title and a hint.
import { useId } from 'react';
import { useCapability } from '../../platform/capabilities';
import { usePlatform } from '../../platform/PlatformProvider';

export function ImportFileRow({
  title,
  subtitle,
  accept,
  disabled = false,
  onPick,
}: {
  title: string;
  subtitle?: string;
  accept: string;
  disabled?: boolean;
  onPick(file: File): void;
}) {
  const { shell } = usePlatform();
  const filtered = useCapability('filePickerAcceptFilter');
  const id = useId();
  const hintId = useId();
  return (
    <label
      htmlFor={id}
      className="flex cursor-pointer items-center gap-3 rounded-xl border border-border bg-card px-3 py-2.5 hover:bg-muted has-[:disabled]:cursor-not-allowed has-[:disabled]:opacity-50 has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-ring"
    >
      <span
        aria-hidden="true"
        className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-muted text-sm font-semibold text-foreground"
      >
        {title.slice(0, 1).toUpperCase()}
      </span>
      <span className="flex min-w-0 flex-col">
        <span className="truncate text-sm font-medium">{title}</span>
        {subtitle ? (
          <span id={hintId} className="truncate text-xs text-muted-foreground">
            {subtitle}
          </span>
        ) : null}
      </span>
      <input
        id={id}
        type="file"
        aria-label={title}
        aria-describedby={subtitle ? hintId : undefined}
        className="sr-only"
        disabled={disabled}
        {...(filtered && accept ? { accept } : {})}
        onClick={() => shell.notifyFilePickerOpening?.()}
        onChange={(e) => {
          const file = e.target.files?.[0];
          // Emptied, so the same file can be picked again.
          e.target.value = '';
          if (file) onPick(file);
        }}
      />
    </label>
  );
}
