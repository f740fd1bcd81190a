// Test host for the browser tier: serves the built pages the way the program does (same CSP, real Content-Types)
// and connects each page's bridge to the real command dispatcher through `corvane-cmd --stdio`.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, resolve, sep } from 'node:path';
import { createInterface } from 'node:readline';
import type { BrowserContext, LaunchOptions } from 'playwright-core';

const webDir = resolve(import.meta.dirname, '..');

export const distDir = resolve(process.env.CORVANE_WEB_DIST ?? join(webDir, 'dist'));
export const corvaneCmdPath = resolve(process.env.CORVANE_CMD ?? join(webDir, '../build/bin/corvane-cmd'));

// Kept identical to the policy the program sends with every page.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "connect-src 'self' ipc: http://ipc.localhost https: wss: ws://127.0.0.1:* ws://localhost:*; " +
  "object-src 'none'; base-uri 'self'; " +
  "frame-ancestors 'none'";

// Debian's chromium; Playwright must never fetch a browser of its own.
export const chromiumLaunchOptions: LaunchOptions = {
  executablePath: '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
};

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
};

export function contentType(path: string): string {
  return CONTENT_TYPES[extname(path).toLowerCase()] ?? 'application/octet-stream';
}

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

/** Serves `root` on 127.0.0.1 with the program's headers; "/" is index.html. */
export async function servePages(root: string = distDir): Promise<PageServer> {
  const base = resolve(root);
  try {
    await stat(join(base, 'index.html'));
  } catch {
    throw new Error(`no built pages in ${base}: run "npm run build" first`);
  }
  const server: Server = createServer((req, res) => {
    const headers = { 'Content-Security-Policy': CONTENT_SECURITY_POLICY, 'X-Content-Type-Options': 'nosniff' };
    const fail = (code: number) => {
      res.writeHead(code, { ...headers, 'Content-Type': 'text/plain; charset=utf-8' });
      res.end(String(code));
    };
    if (req.method === 'POST' && req.url?.startsWith(ARGUMENTS_PATH)) return takeArguments(req, res);
    if (req.method !== 'GET' && req.method !== 'HEAD') return fail(405);
    let pathname: string;
    try {
      pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    } catch {
      return fail(400);
    }
    if (pathname === '/') pathname = '/index.html';
    const file = resolve(base, '.' + pathname);
    if (!file.startsWith(base + sep)) return fail(404);
    readFile(file).then(
      (body) => {
        res.writeHead(200, {
          ...headers,
          'Content-Type': contentType(file),
          'Content-Length': body.length,
          'Cache-Control': 'no-store',
        });
        res.end(req.method === 'HEAD' ? undefined : body);
      },
      () => fail(404),
    );
  });
  await new Promise<void>((ready, failed) => {
    server.once('error', failed);
    server.listen(0, '127.0.0.1', ready);
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}

export type WindowLabel = 'main' | 'spotlight';

/**
 * One `corvane-cmd --stdio` process with a fresh data directory. Requests are lines written in call order and
 * the runner answers each with exactly one line, so replies are matched to calls by position.
 */
export class CommandRunner {
  private readonly pending: Array<{ resolve: (line: string) => void; reject: (e: Error) => void }> = [];
  private readonly stderr: string[] = [];
  private failure: Error | undefined;
  private readonly exited: Promise<void>;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly root: string;

  private constructor(child: ChildProcessWithoutNullStreams, root: string) {
    this.child = child;
    this.root = root;
    createInterface({ input: child.stdout }).on('line', (line) => {
      const call = this.pending.shift();
      if (call) call.resolve(line);
      else this.fail(new Error(`corvane-cmd wrote a line nobody asked for: ${line}`));
    });
    // A write after the runner died surfaces through `close` below; the stream error alone must not crash the worker.
    child.stdin.on('error', () => {});
    child.stderr.setEncoding('utf8').on('data', (chunk: string) => {
      this.stderr.push(chunk);
    });
    this.exited = new Promise((done) => {
      child.once('error', (e) => {
        this.fail(new Error(`corvane-cmd could not run (${corvaneCmdPath}): ${e.message}`));
        done();
      });
      child.once('close', (code, signal) => {
        this.fail(new Error(`corvane-cmd ended (${signal ?? code})${this.stderrTail()}`));
        done();
      });
    });
  }

  /**
   * `extraArgs` go to the runner as they are, e.g. its test redirect of `http_send` to a local server; `extraEnv`
   * replaces variables of its environment, e.g. the configuration root it writes the browsers' host manifests under.
   */
  static async start(
    binary: string = corvaneCmdPath,
    extraArgs: readonly string[] = [],
    extraEnv: Readonly<Record<string, string>> = {},
  ): Promise<CommandRunner> {
    try {
      await stat(binary);
    } catch {
      throw new Error(`corvane-cmd not found at ${binary}: build it or set CORVANE_CMD`);
    }
    const root = await mkdtemp(join(tmpdir(), 'corvane-e2e-'));
    // Everything the runner might touch (data, log, config) lives in the temporary tree.
    const env = {
      ...process.env,
      HOME: join(root, 'home'),
      XDG_DATA_HOME: join(root, 'xdg-data'),
      XDG_CONFIG_HOME: join(root, 'xdg-config'),
      XDG_CACHE_HOME: join(root, 'xdg-cache'),
      XDG_STATE_HOME: join(root, 'xdg-state'),
      ...extraEnv,
    };
    // The runner's save dialog always answers this file, so exports can be read back.
    const child = spawn(
      binary,
      ['--stdio', '--data-dir', join(root, 'data'), '--save-dialog-answer', join(root, 'saved'), ...extraArgs],
      {
        env,
        stdio: 'pipe',
      },
    );
    return new CommandRunner(child, root);
  }

  /** Sends one request and resolves with the runner's reply line, `{"ok":…}` or `{"error":…}`. */
  call(cmd: string, argsJson: string, window: WindowLabel): Promise<string> {
    if (this.failure) return Promise.reject(this.failure);
    // Re-serialised, so the page's text can only ever be the value of "args".
    const line = JSON.stringify({ cmd, args: JSON.parse(argsJson) as unknown, window });
    return new Promise((resolve, reject) => {
      this.pending.push({ resolve, reject });
      this.child.stdin.write(line + '\n');
    });
  }

  /** The data directory the runner was started with (vault files, `meta.json`). */
  /** The file every save dialog of the runner answers. */
  get savedFile(): string {
    return join(this.root, 'saved');
  }

  get dataDir(): string {
    return join(this.root, 'data');
  }

  /** Text the runner wrote to stderr so far (its log). */
  log(): string {
    return this.stderr.join('');
  }

  async close(): Promise<void> {
    this.child.stdin.end();
    const killer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
    await this.exited;
    clearTimeout(killer);
    await rm(this.root, { recursive: true, force: true });
  }

  private fail(e: Error): void {
    this.failure ??= e;
    for (const call of this.pending.splice(0)) call.reject(this.failure);
  }

  private stderrTail(): string {
    const text = this.log().trim();
    return text ? `: ${text.slice(-2000)}` : '';
  }
}

/** The window label of a page, as the program knows it from the web view that sent the call. */
export function windowOf(url: string): WindowLabel {
  return new URL(url).pathname === '/spotlight.html' ? 'spotlight' : 'main';
}

/** Gives every page of the context `window.__corvaneHost(cmd, argsJson)`, answered by the runner. */
export async function connectHost(context: BrowserContext, runner: CommandRunner): Promise<void> {
  await context.exposeBinding('__corvaneHostCall', async (source, cmd: unknown, argsJson: unknown) => {
    if (typeof cmd !== 'string' || typeof argsJson !== 'string') throw new Error('__corvaneHost(cmd, argsJson)');
    const parts = argsJson.startsWith(POSTED) ? postedArguments.get(argsJson.slice(POSTED.length)) : undefined;
    if (parts) postedArguments.delete(argsJson.slice(POSTED.length));
    return runner.call(cmd, parts ? Buffer.concat(parts).toString('utf8') : argsJson, windowOf(source.frame.url()));
  });
  // A binding's arguments, like a request body, are copied on the page's main thread, some 100 ms a MiB on a busy
  // machine: the program hands large ones over as bytes, off that thread. Here they are posted to the page server in
  // parts, the page free between them, and the call names them.
  await context.addInitScript(
    ([path, posted, large]) => {
      const w = window as unknown as {
        __corvaneHost: (cmd: string, argsJson: string) => Promise<string>;
        __corvaneHostCall: (cmd: string, argsJson: string) => Promise<string>;
      };
      const post = async (id: string, argsJson: string) => {
        for (let at = 0; at < argsJson.length;) {
          let end = Math.min(at + large, argsJson.length);
          // Never between the halves of a surrogate pair: each part is UTF-8 of its own.
          const last = argsJson.charCodeAt(end - 1);
          if (end < argsJson.length && last >= 0xd800 && last <= 0xdbff) end--;
          const sent = await fetch(path + id, { method: 'POST', body: new Blob([argsJson.slice(at, end)]) });
          if (!sent.ok) return false;
          at = end;
        }
        return true;
      };
      w.__corvaneHost = async (cmd, argsJson) => {
        if (argsJson.length >= large) {
          const id = crypto.randomUUID();
          if (await post(id, argsJson).catch(() => false)) return w.__corvaneHostCall(cmd, posted + id);
        }
        return w.__corvaneHostCall(cmd, argsJson);
      };
    },
    [ARGUMENTS_PATH, POSTED, LARGE_ARGUMENTS] as const,
  );
}

// Large call arguments posted by a page in parts, by id, until its call takes them.
const ARGUMENTS_PATH = '/__host-arguments/';
const POSTED = '\u0000posted:';
const LARGE_ARGUMENTS = 64 * 1024;
const postedArguments = new Map<string, Buffer[]>();

function takeArguments(req: IncomingMessage, res: ServerResponse): void {
  const id = req.url!.slice(ARGUMENTS_PATH.length);
  const parts = postedArguments.get(id) ?? [];
  postedArguments.set(id, parts);
  req.on('data', (chunk: Buffer) => parts.push(chunk));
  req.on('end', () => {
    res.writeHead(204);
    res.end();
  });
}

/** The pages' policy allows secure relays only; a test relay speaks plain ws: and http: on 127.0.0.1. */
export async function allowTestRelay(context: BrowserContext, origin: string, relayUrl: string): Promise<void> {
  const relayHost = new URL(relayUrl).host;
  await context.route(`${origin}/**`, async (route) => {
    const response = await route.fetch();
    const headers = response.headers();
    const policy = headers['content-security-policy'];
    if (policy)
      headers['content-security-policy'] = policy.replace(
        "connect-src 'self'",
        `connect-src 'self' ws://${relayHost} http://${relayHost}`,
      );
    await route.fulfill({ response, headers });
  });
}
