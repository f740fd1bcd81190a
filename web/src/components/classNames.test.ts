import { expect, it } from 'vitest';
import { joinClassNames, type ClassValue } from './classNames';

it.each<[string, ClassValue[], string]>([
  ['drops false and empty values', ['a', false, null, undefined, '', 0 && 'x', 'b'], 'a b'],
  ['flattens lists and condition maps', [['a', ['b']], { c: true, d: false }], 'a b c'],
  ['lets a later padding win', ['px-2 py-1', 'px-4'], 'py-1 px-4'],
  ['lets a later shorthand replace its sides', ['px-2 pt-1', 'p-3'], 'p-3'],
  ['keeps a side after its shorthand', ['p-3', 'pt-1'], 'p-3 pt-1'],
  [
    'tells text size from text colour',
    ['text-sm text-muted-foreground', 'text-destructive'],
    'text-sm text-destructive',
  ],
  ['tells font weight from font family', ['font-mono font-medium', 'font-bold'], 'font-mono font-bold'],
  [
    'tells border width from border colour',
    ['border border-border', 'border-destructive'],
    'border border-destructive',
  ],
  ['resolves per variant', ['hover:bg-muted bg-card', 'hover:bg-primary'], 'bg-card hover:bg-primary'],
  ['keeps different variants apart', ['bg-card', 'dark:bg-muted'], 'bg-card dark:bg-muted'],
  ['handles arbitrary values and opacity', ['bg-primary/90 h-[3px]', 'bg-destructive/10 h-2'], 'bg-destructive/10 h-2'],
  ['keeps unknown classes once', ['custom x-1', 'custom'], 'custom x-1'],
  ['replaces display', ['hidden', 'flex'], 'flex'],
])('%s', (_case, values, joined) => {
  expect(joinClassNames(...values)).toBe(joined);
});

it.each<[string, ClassValue[], string]>([
  ['texts split across calls the same way', ['px-2\npy-1', 'px-4'], 'py-1 px-4'],
  ['a number among texts', ['a', 5, 'b'], 'a 5 b'],
  ['a condition map after texts', ['px-2', { 'px-4': true }], 'px-4'],
])('the same inputs join the same way again: %s', (_case, values, joined) => {
  expect(joinClassNames(...values)).toBe(joined);
  expect(joinClassNames(...values)).toBe(joined);
});
