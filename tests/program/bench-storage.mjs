// Writing and reading a 10 MiB vault through the real dispatcher (corvane-cmd --stdio): time and peak memory.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const cmd = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
const child = spawn(cmd, ['--data-dir', dir, '--stdio'], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
async function call(line) {
  child.stdin.write(line + '\n');
  const { value } = await lines.next();
  return value;
}
const peak = () => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) / 1024;

const n = 10 * 1024 * 1024;
const bytes = new Uint8Array(n);
for (let i = 0; i < n; i++) bytes[i] = (i * 31) & 255;
const request = `{"cmd":"storage_write_vault","args":{"blob":[${bytes.join(',')}],"vaultId":"bench"}}`;
await call('{"cmd":"core_version"}');
const idle = peak();
for (let round = 0; round < 3; round++) {
  let t = performance.now();
  const w = await call(request);
  const write = performance.now() - t;
  t = performance.now();
  const r = await call('{"cmd":"storage_read_vault","args":{"vaultId":"bench"}}');
  const read = performance.now() - t;
  if (w !== '{"ok":null}' || r.length < n * 2) throw new Error(`unexpected reply: ${w.slice(0, 200)}`);
  console.log(`10 MiB vault write ${write.toFixed(0)} ms, read ${read.toFixed(0)} ms (round ${round + 1})`);
}
console.log(`corvane-cmd peak memory: ${peak().toFixed(0)} MiB (idle ${idle.toFixed(0)} MiB)`);
child.stdin.end();
rmSync(dir, { recursive: true, force: true });
