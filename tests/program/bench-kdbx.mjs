// Opening a 10,000-entry KDBX 4 database (cheap Argon2, so the KDF is left out) through the real dispatcher
// (corvane-cmd --stdio, crypto_open_kdbx), beside keepassxc-cli listing the same file when it is installed.
// Usage: node bench-kdbx.mjs <bin dir>
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const bin = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), "corvane-bench-kdbx-"));
const file = join(dir, "bench.kdbx");
const password = "bench password";
const rounds = 3;
execFileSync(join(bin, "bench_kdbx_file"), [file, password, "10000"]);
const bytes = readFileSync(file);

const child = spawn(
  join(bin, "corvane-cmd"),
  ["--data-dir", join(dir, "data"), "--stdio"],
  {
    stdio: ["pipe", "pipe", "inherit"],
  },
);
const lines = createInterface({ input: child.stdout, crlfDelay: Infinity })[
  Symbol.asyncIterator
]();
async function call(line) {
  child.stdin.write(line + "\n");
  const { value } = await lines.next();
  return value;
}
const peak = () =>
  Number(
    /VmHWM:\s+(\d+) kB/.exec(
      readFileSync(`/proc/${child.pid}/status`, "utf8"),
    )[1],
  ) / 1024;

const request = JSON.stringify({
  cmd: "crypto_open_kdbx",
  args: { fileB64: bytes.toString("base64"), password },
});
await call('{"cmd":"core_version"}');
const ours = [];
for (let round = 0; round < rounds; round++) {
  const t = performance.now();
  const reply = JSON.parse(await call(request));
  ours.push(performance.now() - t);
  if (!Array.isArray(reply.ok) || reply.ok.length !== 10000)
    throw new Error(`unexpected reply: ${JSON.stringify(reply).slice(0, 200)}`);
}
child.stdin.end();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(
  `10,000-entry KDBX 4 (${(bytes.length / 1024).toFixed(0)} KiB) through crypto_open_kdbx: median ${median(ours).toFixed(0)} ms ` +
    `(rounds ${ours.map((x) => x.toFixed(0)).join(", ")} ms), corvane-cmd peak ${peak().toFixed(0)} MiB`,
);

if (spawnSync("keepassxc-cli", ["--version"]).status === 0) {
  const theirs = [];
  for (let round = 0; round < rounds; round++) {
    const t = performance.now();
    const r = spawnSync("keepassxc-cli", ["ls", "-R", "-q", file], {
      input: password + "\n",
    });
    theirs.push(performance.now() - t);
    if (r.status !== 0 || r.stdout.toString().split("\n").length < 10000)
      throw new Error("keepassxc-cli ls failed");
  }
  console.log(
    `same file, keepassxc-cli ls -R (whole process): median ${median(theirs).toFixed(0)} ms ` +
      `(rounds ${theirs.map((x) => x.toFixed(0)).join(", ")} ms)`,
  );
} else {
  console.log("keepassxc-cli not installed: no side-by-side figure");
}
rmSync(dir, { recursive: true, force: true });
