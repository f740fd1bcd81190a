// The main page's console reaches the program's log: every console call still prints, then sends one record.
import { shellPlugins, type LogLevel, type ShellPlugins } from './shellPlugins';

const METHODS = {
  debug: 'debug',
  log: 'info',
  info: 'info',
  warn: 'warn',
  error: 'error',
} as const satisfies Record<string, LogLevel>;

function describe(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return `${value.name}: ${value.message}\n${value.stack ?? ''}`;
  try {
    const json = JSON.stringify(value);
    // undefined and functions have no JSON form.
    if (json !== undefined) return json;
  } catch {
    // A cycle or a BigInt: the plain text form below.
  }
  return String(value);
}

/** The console arguments as one log message: texts as they are, errors with their stack, the rest as JSON. */
export function formatLogArguments(values: readonly unknown[]): string {
  return values.map(describe).join(' ');
}

let installed = false;

/** Forwards the console's debug, log, info, warn and error; later calls do nothing. */
export function installConsoleForwarding(log: Pick<ShellPlugins['log'], 'write'> = shellPlugins.log): void {
  if (installed) return;
  installed = true;
  for (const [method, level] of Object.entries(METHODS) as Array<[keyof typeof METHODS, LogLevel]>) {
    const kept = console[method].bind(console);
    console[method] = (...args: unknown[]) => {
      kept(...args);
      try {
        log.write(level, formatLogArguments(args)).catch(() => {});
      } catch {
        // A record that cannot be sent is dropped.
      }
    };
  }
}
