// The object-store clients behind every backup target: S3-compatible storage and WebDAV through the native
// transport (which signs or adds Basic authentication), and a stored Dropbox target through the web view's fetch.
import type { BackupSender, HttpResult } from '../../platform/types';
import { childNamed, childrenNamed, parseXml, textOf, type XmlElement } from './xml';
import type { BackupSecrets, BackupTarget } from './targets';
import { partialKeyFor, type StoredObject } from './naming';

export type { StoredObject } from './naming';

export interface BackupStore {
  put(key: string, bytes: Uint8Array, contentType?: string): Promise<void>;
  get(key: string): Promise<Uint8Array>;
  list(prefix: string): Promise<StoredObject[]>;
  remove(key: string): Promise<void>;
}

export type BackupClientConfig =
  | {
      kind: 's3';
      endpoint: string;
      region: string;
      bucket: string;
      prefix?: string | undefined;
      accessKeyId: string;
      secretAccessKey: string;
    }
  | { kind: 'dropbox'; refreshToken: string; path?: string | undefined }
  | { kind: 'webdav'; serverUrl: string; username: string; password: string };

const textOfSecret = (secrets: BackupSecrets, name: string) =>
  String((secrets as unknown as Record<string, unknown>)[name] ?? '');

export function backupClientConfig(target: BackupTarget, secrets: BackupSecrets): BackupClientConfig {
  if (target.provider === 's3')
    return {
      kind: 's3',
      endpoint: target.endpoint ?? '',
      region: target.region ?? '',
      bucket: target.bucket ?? '',
      prefix: target.prefix,
      accessKeyId: textOfSecret(secrets, 'accessKeyId'),
      secretAccessKey: textOfSecret(secrets, 'secretAccessKey'),
    };
  if (target.provider === 'dropbox')
    return { kind: 'dropbox', refreshToken: textOfSecret(secrets, 'refreshToken'), path: target.path };
  return {
    kind: 'webdav',
    serverUrl: target.serverUrl ?? '',
    username: textOfSecret(secrets, 'username'),
    password: textOfSecret(secrets, 'password'),
  };
}

/** Stands in for secrets held in the keychain: the native transport never reads these. */
export const PLACEHOLDER_SECRETS: BackupSecrets = { username: '', password: '' };

const UNRESERVED = /[A-Za-z0-9\-._~]/;
const utf8 = new TextEncoder();

/**
 * Every byte outside the unreserved set as "%" and upper-case hex: what is sent, what is signed and the server's
 * own canonical form of the path are then one text, and no "?" or "#" in a name can start a query or fragment.
 */
export function encodeSegment(segment: string): string {
  let out = '';
  for (const ch of segment) {
    if (UNRESERVED.test(ch)) out += ch;
    else for (const byte of utf8.encode(ch)) out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

/** A key such as "folder/name" with each "/"-separated segment encoded. */
export function encodeKeyPath(key: string): string {
  return key.split('/').map(encodeSegment).join('/');
}

function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

async function strictly(
  transport: BackupSender,
  request: Parameters<BackupSender['send']>[0],
  failure: (answer: HttpResult) => string,
): Promise<HttpResult> {
  const answer = await transport.send(request);
  if (!answer.ok) throw new Error(failure(answer));
  return answer;
}

const readText = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

export function createS3Client(
  config: Extract<BackupClientConfig, { kind: 's3' }>,
  transport: BackupSender,
): BackupStore {
  const base = `${config.endpoint.replace(/\/+$/, '')}/${encodeSegment(config.bucket)}`;
  const address = (key: string) => `${base}/${encodeKeyPath(key)}`;
  const call = (method: string, url: string, body?: Uint8Array, contentType?: string) =>
    strictly(
      transport,
      { method, url, ...(body ? { body } : {}), ...(contentType ? { headers: { 'content-type': contentType } } : {}) },
      (answer) => `S3 ${method} failed (${answer.status})`,
    );
  return {
    put: async (key, bytes, type = 'application/octet-stream') => {
      await call('PUT', address(key), bytes, type);
    },
    get: async (key) => (await call('GET', address(key))).body,
    list: async (prefix) => {
      const answer = await call('GET', `${base}?list-type=2&prefix=${encodeSegment(prefix)}`);
      const root = parseXml(readText(answer.body));
      return childrenNamed(root, 'Contents').map((item) => ({
        key: textOf(childNamed(item, 'Key')) ?? '',
        size: Number(textOf(childNamed(item, 'Size'))),
        lastModified: textOf(childNamed(item, 'LastModified')) ?? '',
      }));
    },
    remove: async (key) => {
      await call('DELETE', address(key));
    },
  };
}

const RATE_LIMITED =
  ': rate-limited by the server, which throttles after failed sign-ins. Check the address and credentials, then wait a few minutes and retry';

function webDavDetail(answer: HttpResult): string {
  if (answer.status === 429) return RATE_LIMITED;
  try {
    const message = textOf(childNamed(parseXml(readText(answer.body)), 'message'))?.trim();
    return message ? `: ${message}` : '';
  } catch {
    return '';
  }
}

export const joinUrl = (base: string, path: string) => `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;

/** The key of a PROPFIND `href` under the root, or undefined when it lies elsewhere or is the root itself. */
export function keyFromHref(href: string, root: string): string | undefined {
  let path: string;
  try {
    path = new URL(href.trim(), root).pathname;
  } catch {
    return undefined;
  }
  // Servers differ in which characters they escape: compare the decoded forms.
  const rootPath = safeDecode(new URL(root).pathname);
  const decoded = safeDecode(path);
  if (!decoded.startsWith(rootPath)) return undefined;
  const key = decoded.slice(rootPath.length).replace(/^\/+/, '');
  return key === '' ? undefined : key;
}

export function createWebDavClient(
  config: Extract<BackupClientConfig, { kind: 'webdav' }>,
  transport: BackupSender,
): BackupStore {
  const root = joinUrl(config.serverUrl.trim(), '');
  const address = (key: string) => joinUrl(root, encodeKeyPath(key));
  const call = (method: string, url: string, headers?: Record<string, string>, body?: Uint8Array) =>
    strictly(
      transport,
      { method, url, ...(headers ? { headers } : {}), ...(body ? { body } : {}) },
      (answer) => `WebDAV ${method} failed (${answer.status})${webDavDetail(answer)}`,
    );
  return {
    put: async (key, bytes, type) => {
      const folders = key
        .split('/')
        .slice(0, -1)
        .filter((s) => s !== '');
      for (let i = 1; i <= folders.length; i++) {
        await transport
          .send({ method: 'MKCOL', url: joinUrl(root, encodeKeyPath(folders.slice(0, i).join('/'))) })
          .catch(() => {});
      }
      const partial = address(partialKeyFor(key));
      try {
        await call('PUT', partial, type ? { 'Content-Type': type } : undefined, bytes);
        await call('MOVE', partial, { Destination: address(key), Overwrite: 'T' });
      } catch (e) {
        await transport.send({ method: 'DELETE', url: partial }).catch(() => {});
        throw e;
      }
    },
    get: async (key) => (await call('GET', address(key))).body,
    list: async (prefix) => {
      const answer = await call('PROPFIND', joinUrl(root, encodeKeyPath(prefix)), { Depth: '1' });
      const doc = parseXml(readText(answer.body));
      const items: StoredObject[] = [];
      for (const response of childrenNamed(doc, 'response')) {
        const propstats = childrenNamed(response, 'propstat');
        const prop: XmlElement | undefined = childNamed(propstats[0], 'prop');
        const length = textOf(childNamed(prop, 'getcontentlength'));
        if (length === undefined) continue;
        const key = keyFromHref(textOf(childNamed(response, 'href')) ?? '', root);
        if (key === undefined) continue;
        items.push({ key, size: Number(length), lastModified: textOf(childNamed(prop, 'getlastmodified')) ?? '' });
      }
      return items;
    },
    remove: async (key) => {
      await call('DELETE', address(key));
    },
  };
}

// Dropbox: the desktop settings cannot create such a target; a stored one is still served.
const DROPBOX_CONTENT = 'https://content.dropboxapi.com/2';
const DROPBOX_API = 'https://api.dropboxapi.com/2';
export const oauthProviders = {
  dropbox: {
    authorizeUrl: 'https://www.dropbox.com/oauth2/authorize',
    tokenUrl: 'https://api.dropboxapi.com/oauth2/token',
    clientId: 'REPLACE_WITH_DROPBOX_APP_KEY',
    scopes: ['files.content.write', 'files.content.read', 'files.metadata.read'],
    extraParams: { token_access_type: 'offline' },
  },
} as const;

export function isOAuthConfigured(providerId: string): boolean {
  const provider = (oauthProviders as Record<string, { clientId: string } | undefined>)[providerId];
  return provider !== undefined && !provider.clientId.startsWith('REPLACE_WITH_');
}

export function createDropboxClient(
  config: Extract<BackupClientConfig, { kind: 'dropbox' }>,
  fetcher: typeof fetch = (...args) => fetch(...args),
): BackupStore {
  const trimmed = (config.path ?? '').replace(/^\/+/, '').replace(/\/+$/, '');
  const root = trimmed === '' ? '' : `/${trimmed}`;
  const pathOf = (key: string) => `${root}/${key.replace(/^\/+/, '')}`;
  let token = '';

  const refresh = async () => {
    const form = new URLSearchParams({
      grant_type: 'refresh_token',
      refresh_token: config.refreshToken,
      client_id: oauthProviders.dropbox.clientId,
    });
    const answer = await fetcher(oauthProviders.dropbox.tokenUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: form.toString(),
    });
    const json = (await answer.json().catch(() => ({}))) as Record<string, unknown>;
    if (!answer.ok) {
      const detail =
        typeof json.error_description === 'string'
          ? json.error_description
          : typeof json.error === 'string'
            ? json.error
            : `HTTP ${answer.status}`;
      throw new Error(`Couldn't refresh access (${answer.status}: ${detail}). Reconnect the account.`);
    }
    if (typeof json.access_token !== 'string') throw new Error('No access token returned. Reconnect the account.');
    token = json.access_token;
  };

  const request = async (url: string, init: { headers: Record<string, string>; body?: BodyInit }) => {
    for (let attempt = 0; ; attempt++) {
      if (token === '') await refresh();
      const answer = await fetcher(url, {
        method: 'POST',
        headers: { ...init.headers, Authorization: `Bearer ${token}` },
        ...(init.body !== undefined ? { body: init.body } : {}),
      });
      if (answer.status === 401 && attempt === 0) {
        token = '';
        continue;
      }
      return answer;
    }
  };

  return {
    put: async (key, bytes, type) => {
      const answer = await request(`${DROPBOX_CONTENT}/files/upload`, {
        headers: {
          'Dropbox-API-Arg': JSON.stringify({ path: pathOf(key), mode: 'overwrite', mute: true }),
          'Content-Type': type ?? 'application/octet-stream',
        },
        body: bytes as BodyInit,
      });
      if (!answer.ok) throw new Error(`Dropbox upload failed (${answer.status})`);
    },
    get: async (key) => {
      const answer = await request(`${DROPBOX_CONTENT}/files/download`, {
        headers: { 'Dropbox-API-Arg': JSON.stringify({ path: pathOf(key) }) },
      });
      if (!answer.ok) throw new Error(`Dropbox download failed (${answer.status})`);
      return new Uint8Array(await answer.arrayBuffer());
    },
    list: async (prefix) => {
      const answer = await request(`${DROPBOX_API}/files/list_folder`, {
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ path: `${root}/${prefix.replace(/\/+$/, '')}`, recursive: false, limit: 2000 }),
      });
      if (answer.status === 409) return [];
      if (!answer.ok) throw new Error(`Dropbox list failed (${answer.status})`);
      const json = (await answer.json()) as { entries?: Array<Record<string, unknown>> };
      return (json.entries ?? [])
        .filter((e) => e['.tag'] === 'file' && typeof e.name === 'string')
        .map((e) => ({
          key: `${prefix}${e.name as string}`,
          size: typeof e.size === 'number' ? e.size : 0,
          lastModified: String(e.server_modified ?? ''),
        }));
    },
    remove: async (key) => {
      const answer = await request(`${DROPBOX_API}/files/delete_v2`, {
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ path: pathOf(key) }),
      });
      if (!answer.ok && answer.status !== 409) throw new Error(`Dropbox delete failed (${answer.status})`);
    },
  };
}

export function createBackupClient(config: BackupClientConfig, transport: BackupSender): BackupStore {
  if (config.kind === 's3') return createS3Client(config, transport);
  if (config.kind === 'webdav') return createWebDavClient(config, transport);
  return createDropboxClient(config);
}
