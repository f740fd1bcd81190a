// Writes src/platform/commands.generated.ts from the native command tables.
import { writeFileSync } from 'node:fs';
import {
  corvaneCmdExists,
  corvaneCmdPath,
  generatedPath,
  readShellTable,
  readTable,
  renderCommandsModule,
} from './commands';

if (!corvaneCmdExists()) {
  console.error(`corvane-cmd not found at ${corvaneCmdPath}: build it or set CORVANE_CMD`);
  process.exit(1);
}
const table = readTable();
const shellTable = readShellTable();
writeFileSync(generatedPath, await renderCommandsModule(table, shellTable));
console.log(`${generatedPath}: ${table.length} commands, ${shellTable.length} shell operations`);
