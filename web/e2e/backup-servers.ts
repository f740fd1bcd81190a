// Real backup servers on 127.0.0.1 for the browser tests and the bench: s3rver, which checks every request's
// signature against its own key pair, and Apache mod_dav behind Basic authentication.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { chmod, chown, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import S3rver from 's3rver';

/** The key pair s3rver accepts. */
export const S3_ACCESS_KEY = 'S3RVER';
export const S3_SECRET_KEY = 'S3RVER';

export interface S3Server {
  endpoint: string;
  /** The object's bytes as stored, or undefined when the key does not exist. */
  objects(bucket: string, prefix?: string): Promise<string[]>;
  close(): Promise<void>;
}

export async function startS3Server(buckets: readonly string[]): Promise<S3Server> {
  const directory = await mkdtemp(join(tmpdir(), 'corvane-s3-'));
  const server = new S3rver({
    address: '127.0.0.1',
    port: 0,
    silent: true,
    directory,
    configureBuckets: buckets.map((name) => ({ name })),
  });
  const { port } = await server.run();
  return {
    endpoint: `http://127.0.0.1:${port}`,
    objects: async (bucket, prefix = '') => {
      const listed = await server.store.listObjects(bucket, { prefix, maxKeys: 10_000 });
      return listed.objects.map((o) => o.key).sort();
    },
    close: async () => {
      await server.close();
      await rm(directory, { recursive: true, force: true });
    },
  };
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => resolve(port));
    });
  });
}

export interface DavServer {
  /** The WebDAV root, e.g. http://127.0.0.1:PORT/dav/ */
  url: string;
  /** The folder Apache serves, to look at what was stored. */
  root: string;
  close(): Promise<void>;
}

const MODULES = '/usr/lib/apache2/modules';

export async function startDavServer(user: string, password: string): Promise<DavServer> {
  const dir = await mkdtemp(join(tmpdir(), 'corvane-dav-'));
  const root = join(dir, 'files');
  await mkdir(root);
  await mkdir(join(dir, 'lock'));
  execFileSync('htpasswd', ['-b', '-c', '-B', join(dir, 'users'), user, password], { stdio: 'ignore' });
  const port = await freePort();
  const asRoot = process.getuid?.() === 0;
  if (asRoot) {
    await chmod(dir, 0o755);
    await chmod(join(dir, 'users'), 0o644);
    for (const owned of [root, join(dir, 'lock')]) await chown(owned, 65534, 65534);
  }
  const modules = [
    'mpm_event',
    'authn_core',
    'authn_file',
    'authz_core',
    'authz_user',
    'auth_basic',
    'alias',
    'dav',
    'dav_fs',
  ];
  const conf = [
    `ServerRoot "${dir}"`,
    `Listen 127.0.0.1:${port}`,
    `ServerName 127.0.0.1`,
    `PidFile "${join(dir, 'httpd.pid')}"`,
    `ErrorLog "${join(dir, 'error.log')}"`,
    'LogLevel warn',
    // Apache refuses to serve as root: its workers then run as nobody.
    ...(asRoot ? ['User nobody', 'Group nogroup'] : []),
    ...modules.map((m) => `LoadModule ${m}_module ${MODULES}/mod_${m}.so`),
    `DavLockDB "${join(dir, 'lock', 'DavLock')}"`,
    `Alias /dav "${root}"`,
    `<Directory "${root}">`,
    '  Dav On',
    '  AuthType Basic',
    '  AuthName "backups"',
    `  AuthUserFile "${join(dir, 'users')}"`,
    '  Require valid-user',
    '</Directory>',
  ].join('\n');
  await writeFile(join(dir, 'httpd.conf'), conf + '\n');
  const child: ChildProcess = spawn('/usr/sbin/apache2', ['-f', join(dir, 'httpd.conf'), '-DFOREGROUND'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, APACHE_RUN_DIR: dir, APACHE_LOCK_DIR: dir, APACHE_LOG_DIR: dir },
  });
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  const url = `http://127.0.0.1:${port}/dav/`;
  const deadline = Date.now() + 15_000;
  for (;;) {
    try {
      const answer = await fetch(url);
      if (answer.status === 401) break;
    } catch {
      // Not listening yet.
    }
    if (Date.now() > deadline || child.exitCode !== null) {
      child.kill('SIGKILL');
      const log = await readFile(join(dir, 'error.log'), 'utf8').catch(() => '');
      throw new Error(`apache2 did not start on ${url}: ${log.slice(-1000)}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url,
    root,
    close: async () => {
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(killer);
      await rm(dir, { recursive: true, force: true });
    },
  };
}
