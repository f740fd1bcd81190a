// Turns the native command tables (`corvane-cmd --table`, and `--shell-table` for the shell's operations) into the
// typed tables the pages compile against.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import * as prettier from 'prettier';

const webDir = resolve(import.meta.dirname, '..');

export const generatedPath = join(webDir, 'src/platform/commands.generated.ts');
export const corvaneCmdPath = resolve(process.env.CORVANE_CMD ?? join(webDir, '../build/bin/corvane-cmd'));

// The argument kinds the bridge knows; a new kind must be taught to the pages' types before it is accepted.
export const ARG_KINDS = [
  'text',
  'optionalText',
  'bytes',
  'optionalBytes',
  'u32',
  'u64',
  'number',
  'boolean',
  'any',
  'optionalAny',
  'stringMap',
  'record',
  'recordList',
] as const;

export interface TableRow {
  name: string;
  async: boolean;
  bytesResult: string | null;
  args: Array<{ key: string; kind: string }>;
}

export function corvaneCmdExists(binary: string = corvaneCmdPath): boolean {
  return existsSync(binary);
}

export function readTable(binary: string = corvaneCmdPath): TableRow[] {
  const json = execFileSync(binary, ['--table'], { encoding: 'utf8' });
  return checkTable(JSON.parse(json) as unknown);
}

/** The shell's operations ("plugin:<plugin>|<operation>"), which the bridge serves beside the commands. */
export function readShellTable(binary: string = corvaneCmdPath): TableRow[] {
  const json = execFileSync(binary, ['--shell-table'], { encoding: 'utf8' });
  return checkTable(JSON.parse(json) as unknown, SHELL_NAME);
}

export const COMMAND_NAME = /^[a-z][a-z0-9_]*$/;
export const SHELL_NAME = /^plugin:[a-z][a-z0-9_]*\|[a-z][a-z0-9_]*$/;

/** Refuses anything that is not a well-formed table, so a change of the native format cannot slip through. */
export function checkTable(value: unknown, namePattern: RegExp = COMMAND_NAME): TableRow[] {
  if (!Array.isArray(value)) throw new Error('command table: not an array');
  const names = new Set<string>();
  return value.map((row: unknown, i) => {
    const where = `command table row ${i}`;
    if (typeof row !== 'object' || row === null) throw new Error(`${where}: not an object`);
    const { name, async, bytesResult, args } = row as Record<string, unknown>;
    if (typeof name !== 'string' || !namePattern.test(name)) throw new Error(`${where}: bad name`);
    if (names.has(name)) throw new Error(`${where}: ${name} appears twice`);
    names.add(name);
    if (typeof async !== 'boolean') throw new Error(`${where}: ${name} has no async flag`);
    if (bytesResult !== null && typeof bytesResult !== 'string') throw new Error(`${where}: ${name} bad bytesResult`);
    if (!Array.isArray(args)) throw new Error(`${where}: ${name} has no argument list`);
    const keys = new Set<string>();
    return {
      name,
      async,
      bytesResult,
      args: args.map((arg: unknown) => {
        const { key, kind } = (arg ?? {}) as Record<string, unknown>;
        if (typeof key !== 'string' || !/^[A-Za-z][A-Za-z0-9]*$/.test(key)) throw new Error(`${name}: bad key`);
        if (keys.has(key)) throw new Error(`${name}: key ${key} appears twice`);
        keys.add(key);
        if (typeof kind !== 'string' || !(ARG_KINDS as readonly string[]).includes(kind))
          throw new Error(`${name}: key ${key} has the unknown kind ${String(kind)}`);
        return { key, kind };
      }),
    };
  });
}

/** The source of src/platform/commands.generated.ts for the tables, formatted as the repository formats it. */
export async function renderCommandsModule(table: TableRow[], shellTable: TableRow[] = []): Promise<string> {
  const rows = (list: TableRow[]) =>
    list.map(({ name, async, bytesResult, args }) => {
      const list = args.map(({ key, kind }) => `{ key: '${key}', kind: '${kind}' }`).join(', ');
      const bytes = bytesResult === null ? 'null' : `'${bytesResult}'`;
      const key = COMMAND_NAME.test(name) ? name : `'${name}'`;
      return `  ${key}: { async: ${async}, bytesResult: ${bytes}, args: [${list}] },`;
    });
  const source = [
    '// Generated from `corvane-cmd --table` and `--shell-table` by `npm run commands:generate`; do not edit.',
    '// Arguments are listed in the order the bridge reads them.',
    '',
    'export const COMMAND_TABLE = {',
    ...rows(table),
    '} as const;',
    '',
    '// The shell\'s own operations, routed by their "plugin:<plugin>|<operation>" names.',
    'export const SHELL_TABLE = {',
    ...rows(shellTable),
    '} as const;',
    '',
  ].join('\n');
  const options = (await prettier.resolveConfig(generatedPath)) ?? {};
  return prettier.format(source, { ...options, filepath: generatedPath });
}
