import { afterEach, beforeEach, expect, it, vi } from 'vitest';

const methods = ['debug', 'log', 'info', 'warn', 'error'] as const;
let originals: Record<(typeof methods)[number], (...args: unknown[]) => void>;

beforeEach(() => {
  vi.resetModules();
  originals = Object.fromEntries(methods.map((m) => [m, console[m]])) as typeof originals;
  for (const m of methods) console[m] = vi.fn();
});

afterEach(() => {
  Object.assign(console, originals);
});

async function load() {
  return import('./console-forwarding');
}

function errorWithStack(name: string, message: string, stack: string | undefined) {
  const e = new Error(message);
  e.name = name;
  if (stack === undefined) delete e.stack;
  else e.stack = stack;
  return e;
}

const cyclic: Record<string, unknown> = { name: 'loop' };
cyclic.self = cyclic;

it.each<[string, unknown[], string]>([
  ['a text as it is', ['vault saved'], 'vault saved'],
  [
    'an error with its stack',
    [errorWithStack('TypeError', 'x is undefined', 'TypeError: x\n    at f (a.js:1)')],
    'TypeError: x is undefined\nTypeError: x\n    at f (a.js:1)',
  ],
  ['an error without a stack', [errorWithStack('Error', 'boom', undefined)], 'Error: boom\n'],
  ['numbers, null and objects as JSON', [1, null, { a: [1, 'b'] }, true], '1 null {"a":[1,"b"]} true'],
  ['a text and a cyclic object', ['state:', cyclic], 'state: [object Object]'],
  ['values without JSON', [undefined, 10n], 'undefined 10'],
  ['nothing', [], ''],
])('formatLogArguments: %s', async (_case, values, text) => {
  const { formatLogArguments } = await load();
  expect(formatLogArguments(values)).toBe(text);
});

it('forwards each console method at its level after the kept method ran, once', async () => {
  const { installConsoleForwarding } = await load();
  const order: string[] = [];
  const kept = { ...console };
  for (const m of methods) vi.mocked(kept[m]).mockImplementation(() => void order.push(`console.${m}`));
  const write = vi.fn(async (level: string, message: string) => void order.push(`${level} ${message}`));
  installConsoleForwarding({ write });
  installConsoleForwarding({ write: vi.fn(async () => {}) });

  console.debug('d');
  console.log('l', 2);
  console.info('i');
  console.warn('w');
  console.error(errorWithStack('Error', 'unlock failed', 'stack line'));
  expect(order).toEqual([
    'console.debug',
    'debug d',
    'console.log',
    'info l 2',
    'console.info',
    'info i',
    'console.warn',
    'warn w',
    'console.error',
    'error Error: unlock failed\nstack line',
  ]);
});

it('a record that cannot be sent is dropped quietly', async () => {
  const { installConsoleForwarding } = await load();
  const kept = console.warn;
  installConsoleForwarding({
    write: () => {
      throw new Error('bridge gone');
    },
  });
  expect(() => console.warn('still printed')).not.toThrow();
  expect(kept).toHaveBeenCalledWith('still printed');

  const rejecting = await (async () => {
    vi.resetModules();
    return load();
  })();
  // A rejected send must not surface as an unhandled rejection, which fails the run.
  rejecting.installConsoleForwarding({ write: () => Promise.reject(new Error('refused')) });
  expect(() => console.error('also printed')).not.toThrow();
  await new Promise((r) => setTimeout(r, 0));
});
