// The pieces every settings section is built from: the card, the row and the switch.
import type { ReactNode } from 'react';
import { joinClassNames } from './classNames';
import { ToggleSwitch } from './toggle-switch';

export function SectionCard({ icon, title, children }: { icon?: ReactNode; title: string; children?: ReactNode }) {
  return (
    <section aria-label={title} className="rounded-xl border border-border bg-card">
      <header className="flex items-center gap-2 border-b border-border px-4 py-3">
        {icon ? <span className="text-muted-foreground">{icon}</span> : null}
        <h2 className="text-sm font-semibold text-foreground">{title}</h2>
      </header>
      <div className="flex flex-col gap-4 p-4">{children}</div>
    </section>
  );
}

export interface SettingRowProps {
  icon?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  control?: ReactNode;
  children?: ReactNode;
}

export function SettingRow({ icon, title, subtitle, control, children }: SettingRowProps) {
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-3">
        {icon ? (
          <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-muted text-muted-foreground">
            {icon}
          </span>
        ) : null}
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium text-foreground">{title}</p>
          {subtitle ? <p className="text-xs text-muted-foreground">{subtitle}</p> : null}
        </div>
        {control ? <div className="shrink-0">{control}</div> : null}
      </div>
      {children}
    </div>
  );
}

export interface ToggleProps {
  checked: boolean;
  label: string;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}

export function Toggle(props: ToggleProps) {
  return <ToggleSwitch {...props} announce="pressed" />;
}

/** A one-line text under a control: an error in the destructive colour, a note muted. */
export function RowNote({ tone = 'muted', children }: { tone?: 'muted' | 'error' | 'ok'; children?: ReactNode }) {
  if (!children) return null;
  const colour = { muted: 'text-muted-foreground', error: 'text-destructive', ok: 'text-primary' }[tone];
  return (
    <p role={tone === 'error' ? 'alert' : undefined} className={joinClassNames('text-xs', colour)}>
      {children}
    </p>
  );
}
