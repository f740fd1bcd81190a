// `joinClassNames`: flattens conditional class values and, where two utility classes of the style framework set the
// same property under the same variants, keeps the later one, so a caller's `className` overrides a default.

export type ClassValue = string | number | bigint | false | null | undefined | ClassValue[] | Record<string, unknown>;

function flatten(value: ClassValue, out: string[]): void {
  if (!value) return;
  if (Array.isArray(value)) {
    for (const item of value) flatten(item, out);
  } else if (typeof value === 'object') {
    for (const [name, on] of Object.entries(value)) if (on) out.push(...name.split(/\s+/));
  } else {
    out.push(...String(value).split(/\s+/));
  }
}

const THEME_COLORS = new Set([
  'background',
  'foreground',
  'card',
  'card-foreground',
  'primary',
  'primary-foreground',
  'muted',
  'muted-foreground',
  'destructive',
  'destructive-foreground',
  'border',
  'ring',
  'white',
  'black',
  'transparent',
  'current',
  'inherit',
]);
const PALETTE =
  /^(slate|gray|zinc|neutral|stone|red|orange|amber|yellow|lime|green|emerald|teal|cyan|sky|blue|indigo|violet|purple|fuchsia|pink|rose)-\d{2,3}$/;

function isColor(value: string): boolean {
  const base = value.replace(/\/[\w.[\]%]+$/, '');
  return THEME_COLORS.has(base) || PALETTE.test(base) || /^\[(#|rgb|hsl|oklch|color|var)/.test(base);
}

const TEXT_SIZES = /^(xs|sm|base|lg|xl|\dxl|\[\d.*(px|rem|em)\])$/;
const FONT_WEIGHTS = /^(thin|extralight|light|normal|medium|semibold|bold|extrabold|black)$/;
const ALIGN = /^(left|center|right|justify|start|end)$/;
const DISPLAY = new Set([
  'block',
  'inline-block',
  'inline',
  'flex',
  'inline-flex',
  'grid',
  'inline-grid',
  'hidden',
  'contents',
  'table',
  'flow-root',
]);
const POSITION = new Set(['static', 'fixed', 'absolute', 'relative', 'sticky']);

// Side-specific groups that a later shorthand replaces: a later `p-4` wins over an earlier `px-2`, not the reverse.
const SHORTHANDS: Record<string, string[]> = {
  p: ['px', 'py', 'pt', 'pr', 'pb', 'pl', 'ps', 'pe'],
  px: ['pr', 'pl', 'ps', 'pe'],
  py: ['pt', 'pb'],
  m: ['mx', 'my', 'mt', 'mr', 'mb', 'ml', 'ms', 'me'],
  mx: ['mr', 'ml', 'ms', 'me'],
  my: ['mt', 'mb'],
  gap: ['gap-x', 'gap-y'],
  inset: ['inset-x', 'inset-y', 'top', 'right', 'bottom', 'left'],
  size: ['w', 'h'],
  rounded: ['rounded-t', 'rounded-r', 'rounded-b', 'rounded-l', 'rounded-tl', 'rounded-tr', 'rounded-br', 'rounded-bl'],
  'border-w': ['border-w-x', 'border-w-y', 'border-w-t', 'border-w-r', 'border-w-b', 'border-w-l'],
};

const SIDE_PREFIXES = [
  'px',
  'py',
  'pt',
  'pr',
  'pb',
  'pl',
  'ps',
  'pe',
  'p',
  'mx',
  'my',
  'mt',
  'mr',
  'mb',
  'ml',
  'ms',
  'me',
  'm',
  'gap-x',
  'gap-y',
  'gap',
  'inset-x',
  'inset-y',
  'inset',
  'top',
  'right',
  'bottom',
  'left',
  'min-w',
  'max-w',
  'min-h',
  'max-h',
  'size',
  'w',
  'h',
  'z',
  'opacity',
  'leading',
  'tracking',
  'duration',
  'delay',
  'ease',
  'cursor',
  'select',
  'whitespace',
  'items',
  'justify',
  'self',
  'content',
  'place-items',
  'place-content',
  'order',
  'basis',
  'grid-cols',
  'grid-rows',
  'col-span',
  'row-span',
  'scale',
  'rotate',
  'translate-x',
  'translate-y',
  'overflow-x',
  'overflow-y',
  'overflow',
  'object',
  'aspect',
  'outline',
  'line-clamp',
  'pointer-events',
  'animate',
  'transition',
];

/** The property group a utility sets, or undefined for classes this join does not know (kept as they are). */
function groupOf(utility: string): string | undefined {
  const negative = utility.startsWith('-') ? utility.slice(1) : utility;
  if (DISPLAY.has(negative)) return 'display';
  if (POSITION.has(negative)) return 'position';
  if (negative === 'truncate') return 'text-overflow';
  if (negative === 'grow' || negative.startsWith('grow-')) return 'grow';
  if (negative === 'shrink' || negative.startsWith('shrink-')) return 'shrink';
  if (/^flex-(1|auto|initial|none)$/.test(negative)) return 'flex';
  if (/^flex-(row|col)(-reverse)?$/.test(negative)) return 'flex-direction';
  if (/^flex-(wrap|nowrap|wrap-reverse)$/.test(negative)) return 'flex-wrap';
  if (negative.startsWith('text-')) {
    const value = negative.slice(5);
    if (TEXT_SIZES.test(value)) return 'font-size';
    if (ALIGN.test(value)) return 'text-align';
    if (isColor(value)) return 'text-color';
    return undefined;
  }
  if (negative.startsWith('font-')) {
    const value = negative.slice(5);
    return FONT_WEIGHTS.test(value) ? 'font-weight' : 'font-family';
  }
  if (negative.startsWith('bg-')) return isColor(negative.slice(3)) ? 'bg-color' : undefined;
  if (negative === 'border' || /^border-(\d+|x|y|t|r|b|l)(-\d+)?$/.test(negative)) {
    const side = /^border-(x|y|t|r|b|l)/.exec(negative)?.[1];
    return side ? `border-w-${side}` : 'border-w';
  }
  if (negative.startsWith('border-')) {
    const value = negative.slice(7);
    if (/^(solid|dashed|dotted|double|none)$/.test(value)) return 'border-style';
    return isColor(value) ? 'border-color' : undefined;
  }
  if (negative === 'ring' || /^ring-\d+$/.test(negative)) return 'ring-w';
  if (negative.startsWith('ring-')) return isColor(negative.slice(5)) ? 'ring-color' : undefined;
  if (negative === 'shadow' || negative.startsWith('shadow-')) {
    return negative === 'shadow' || /^shadow-(2xs|xs|sm|md|lg|xl|2xl|inner|none)$/.test(negative)
      ? 'shadow'
      : 'shadow-color';
  }
  if (negative === 'rounded' || negative.startsWith('rounded-')) {
    const side = /^rounded-(tl|tr|br|bl|t|r|b|l)(-|$)/.exec(negative)?.[1];
    return side ? `rounded-${side}` : 'rounded';
  }
  for (const prefix of SIDE_PREFIXES) if (negative === prefix || negative.startsWith(prefix + '-')) return prefix;
  return undefined;
}

function split(token: string): { variants: string; utility: string } {
  // The variants end at the last colon outside brackets (`data-[state=open]:bg-muted`).
  let depth = 0;
  let end = -1;
  for (let i = 0; i < token.length; i++) {
    const c = token[i];
    if (c === '[') depth++;
    else if (c === ']') depth--;
    else if (c === ':' && depth === 0) end = i;
  }
  const variants = end < 0 ? '' : token.slice(0, end + 1);
  let utility = token.slice(end + 1);
  let important = '';
  if (utility.startsWith('!') || utility.endsWith('!')) {
    important = '!';
    utility = utility.replace(/^!|!$/g, '');
  }
  return { variants: variants + important, utility };
}

// Joins already made, by their inputs: components pass the same few class lists on every render, and a list row renders
// many times a second while scrolling. Bounded: emptied when full.
const joined = new Map<string, string>();
const JOINED_MAX = 2000;

export function joinClassNames(...values: ClassValue[]): string {
  // Texts and skipped values only (the usual call) make a key, whose whitespace-separated words are the tokens the
  // join reads; anything else is joined afresh.
  let key = '';
  for (const value of values) {
    if (typeof value === 'string') key += value + '\n';
    else if (!value) key += '\n';
    else return join(values);
  }
  let out = joined.get(key);
  if (out === undefined) {
    if (joined.size >= JOINED_MAX) joined.clear();
    out = join(values);
    joined.set(key, out);
  }
  return out;
}

function join(values: ClassValue[]): string {
  const tokens: string[] = [];
  flatten(values, tokens);
  const kept: Array<{ token: string; key: string | undefined }> = [];
  for (const token of tokens) {
    if (!token) continue;
    const { variants, utility } = split(token);
    const group = groupOf(utility);
    if (group === undefined) {
      if (!kept.some((k) => k.token === token)) kept.push({ token, key: undefined });
      continue;
    }
    const replaced = new Set([group, ...(SHORTHANDS[group] ?? [])].map((g) => variants + g));
    for (let i = kept.length - 1; i >= 0; i--) if (replaced.has(kept[i]!.key ?? '')) kept.splice(i, 1);
    kept.push({ token, key: variants + group });
  }
  return kept.map((k) => k.token).join(' ');
}
