// Writes src/platform/commands.generated.ts from the native command table.
import { writeFileSync } from 'node:fs';
import { corvaneCmdExists, corvaneCmdPath, generatedPath, readTable, renderCommandsModule } from './commands';

if (!corvaneCmdExists()) {
  console.error(`corvane-cmd not found at ${corvaneCmdPath}: build it or set CORVANE_CMD`);
  process.exit(1);
}
const table = readTable();
writeFileSync(generatedPath, await renderCommandsModule(table));
console.log(`${generatedPath}: ${table.length} commands`);
