import { useId, useRef, type ReactNode } from 'react';
import { useCapability } from '../../platform/capabilities';
import { usePlatform } from '../../platform/PlatformProvider';

export interface BackupFilePickerProps {
  accept: string;
  icon?: ReactNode;
  title: string;
  subtitle?: string;
  onPick: (file: File | undefined) => void;
  disabled?: boolean;
}

/** A card that opens the web view's file chooser. */
export function BackupFilePicker({ accept, icon, title, subtitle, onPick, disabled = false }: BackupFilePickerProps) {
  const { shell } = usePlatform();
  const filtered = useCapability('filePickerAcceptFilter');
  const input = useRef<HTMLInputElement>(null);
  const id = useId();
  return (
    <label
      htmlFor={id}
      className="flex cursor-pointer flex-col items-center gap-1 rounded-xl border-2 border-dashed border-border bg-card p-6 text-center hover:bg-muted has-[:disabled]:cursor-not-allowed has-[:disabled]:opacity-50 has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-ring"
    >
      {icon ? <span className="mb-1 text-muted-foreground">{icon}</span> : null}
      <span className="text-sm font-medium">{title}</span>
      {subtitle ? <span className="text-xs text-muted-foreground">{subtitle}</span> : null}
      <input
        ref={input}
        id={id}
        type="file"
        className="sr-only"
        disabled={disabled}
        {...(filtered ? { accept } : {})}
        onClick={() => shell.notifyFilePickerOpening?.()}
        onChange={(e) => {
          const file = e.target.files?.[0];
          // Emptied, so the same file can be picked again.
          e.target.value = '';
          onPick(file);
        }}
      />
    </label>
  );
}
