// The on/off switch of the settings rows and the entry form: a track with a sliding knob.
import { joinClassNames } from './classNames';

export interface ToggleSwitchProps {
  checked: boolean;
  label: string;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  /** How assistive technology hears it: a switch (on/off) or a pressed button (the settings rows). */
  announce?: 'switch' | 'pressed';
}

export function ToggleSwitch({ checked, label, onChange, disabled, announce = 'switch' }: ToggleSwitchProps) {
  const state = announce === 'switch' ? { role: 'switch', 'aria-checked': checked } : { 'aria-pressed': checked };
  return (
    <button
      type="button"
      {...state}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={joinClassNames(
        'relative h-5 w-9 shrink-0 rounded-full transition-colors focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none',
        'disabled:cursor-not-allowed disabled:opacity-50',
        checked ? 'bg-primary' : 'bg-border',
      )}
    >
      <span
        className={joinClassNames(
          'absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-card shadow transition-transform',
          checked && 'translate-x-4',
        )}
      />
    </button>
  );
}
