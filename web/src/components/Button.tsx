import type { ButtonHTMLAttributes, Ref } from 'react';
import { joinClassNames } from './classNames';

export type ButtonVariant = 'primary' | 'secondary' | 'destructive' | 'destructiveOutline' | 'ghost' | 'link';
export type ButtonSize = 'sm' | 'md' | 'lg' | 'icon' | 'none';

const VARIANTS = {
  primary: 'bg-primary text-primary-foreground border border-transparent hover:bg-primary/90 active:scale-[0.98]',
  secondary: 'border border-border bg-card text-foreground hover:bg-muted active:scale-[0.98]',
  destructive:
    'bg-destructive text-destructive-foreground border border-transparent hover:bg-destructive/90 active:scale-[0.98]',
  destructiveOutline:
    'border border-destructive bg-transparent text-destructive hover:bg-destructive/10 active:scale-[0.98]',
  ghost: 'border border-transparent bg-transparent text-foreground hover:bg-muted active:scale-95',
  link: 'bg-transparent text-muted-foreground underline-offset-4 hover:text-foreground hover:underline',
} as const satisfies Record<ButtonVariant, string>;

const SIZES = {
  sm: 'h-8 px-3 text-sm rounded-md gap-1.5',
  md: 'h-10 px-4 text-sm rounded-lg gap-2',
  lg: 'h-12 px-6 text-base rounded-lg gap-2',
  icon: 'h-9 w-9 rounded-lg',
  none: '',
} as const satisfies Record<ButtonSize, string>;

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  fullWidth?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

const BASE = [
  'inline-flex items-center justify-center font-medium transition-[color,background-color,transform] duration-100 select-none',
  'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background',
  'disabled:opacity-50 disabled:cursor-not-allowed disabled:active:scale-100',
].join(' ');

// The joined classes of each variant, size and width, made on first use: a list renders a few buttons in every row.
const PLAIN = new Map<string, string>();

function buttonClass(variant: ButtonVariant, size: ButtonSize, fullWidth: boolean, className: string | undefined) {
  if (className) return joinClassNames(BASE, VARIANTS[variant], SIZES[size], fullWidth && 'w-full', className);
  const key = `${variant} ${size} ${fullWidth}`;
  let joined = PLAIN.get(key);
  if (joined === undefined) {
    joined = joinClassNames(BASE, VARIANTS[variant], SIZES[size], fullWidth && 'w-full');
    PLAIN.set(key, joined);
  }
  return joined;
}

export function Button({
  variant = 'secondary',
  size = 'md',
  fullWidth = false,
  type = 'button',
  className,
  ...rest
}: ButtonProps) {
  return <button type={type} className={buttonClass(variant, size, fullWidth, className)} {...rest} />;
}
