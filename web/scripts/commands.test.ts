// @vitest-environment node
import { readFileSync } from 'node:fs';
import { expect, it } from 'vitest';
import {
  checkTable,
  SHELL_NAME,
  corvaneCmdExists,
  corvaneCmdPath,
  generatedPath,
  readShellTable,
  readTable,
  renderCommandsModule,
} from './commands';

const haveBinary = corvaneCmdExists();
if (!haveBinary)
  console.warn(
    `SKIPPED the command table drift check: no corvane-cmd at ${corvaneCmdPath} (build it or set CORVANE_CMD)`,
  );

it.skipIf(!haveBinary)(
  'the committed command types are what `corvane-cmd --table` gives now',
  async () => {
    const committed = readFileSync(generatedPath, 'utf8');
    // On failure: run `npm run commands:generate` and look at what the native tables changed.
    expect(committed).toBe(await renderCommandsModule(readTable(), readShellTable()));
    // Two runs of the native program and a prettier pass: slow on a busy machine.
  },
  60_000,
);

const good = { name: 'storage_get_meta', async: false, bytesResult: null, args: [{ key: 'key', kind: 'text' }] };

it.each([
  ['a table that is not a list', { commands: [good] }, 'not an array'],
  ['a row without an async flag', [{ name: 'a_b', args: [] }], 'has no async flag'],
  ['a byte result that is not a member name', [{ ...good, bytesResult: 1 }], 'bad bytesResult'],
  ['a name given twice', [good, good], 'storage_get_meta appears twice'],
  ['a key given twice', [{ ...good, args: [good.args[0], good.args[0]] }], 'key key appears twice'],
  ['an unknown kind', [{ ...good, args: [{ key: 'key', kind: 'date' }] }], 'unknown kind date'],
  ['a key that is not an identifier', [{ ...good, args: [{ key: 'a-b', kind: 'text' }] }], 'bad key'],
])('refuses %s', (_case, table, message) => {
  expect(() => checkTable(table)).toThrow(message);
});

it('renders each command with its arguments in reading order', async () => {
  const source = await renderCommandsModule(
    checkTable([
      good,
      {
        name: 'http_send',
        async: true,
        bytesResult: 'body',
        args: [
          { key: 'method', kind: 'text' },
          { key: 'body', kind: 'optionalBytes' },
        ],
      },
    ]),
  );
  expect(source).toContain(
    "storage_get_meta: { async: false, bytesResult: null, args: [{ key: 'key', kind: 'text' }] },",
  );
  expect(source).toContain("bytesResult: 'body'");
  expect(source.indexOf("key: 'method'")).toBeLessThan(source.indexOf("key: 'body'"));
  expect(source).toContain('async: true');
});

it('keeps the shell operations to their own names, and quotes them as keys', async () => {
  const write = { name: 'plugin:clipboard|write_text', async: false, bytesResult: null, args: [] };
  expect(() => checkTable([write])).toThrow('bad name');
  expect(() => checkTable([good], SHELL_NAME)).toThrow('bad name');
  expect(() => checkTable([{ ...write, name: 'plugin:clipboard' }], SHELL_NAME)).toThrow('bad name');
  const source = await renderCommandsModule(checkTable([good]), checkTable([write], SHELL_NAME));
  expect(source).toMatch(/SHELL_TABLE = \{\s+'plugin:clipboard\|write_text': \{/);
  expect(source.indexOf('storage_get_meta')).toBeLessThan(source.indexOf('SHELL_TABLE'));
});
