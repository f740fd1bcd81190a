import { describe, expect, it } from 'vitest';
import type { BackupSender, HttpRequest, HttpResult } from '../../platform/types';
import { createS3Client, createWebDavClient, encodeKeyPath, encodeSegment, keyFromHref } from './clients';

const utf8 = (text: string) => new TextEncoder().encode(text);

/** Records every request and answers from the handler (200 with an empty body by default). */
function recorder(answer: (r: HttpRequest) => Partial<HttpResult> | undefined = () => undefined) {
  const sent: HttpRequest[] = [];
  const transport: BackupSender = {
    send: async (request) => {
      sent.push(request);
      const a = answer(request) ?? {};
      const status = a.status ?? 200;
      return { status, ok: status >= 200 && status <= 299, body: a.body ?? new Uint8Array() };
    },
  };
  return { transport, sent, line: () => sent.map((r) => `${r.method} ${r.url}`) };
}

describe('strict key encoding', () => {
  it.each([
    ['my!(dir)#x', 'my%21%28dir%29%23x'],
    ["$&'*+,;=:@?", '%24%26%27%2A%2B%2C%3B%3D%3A%40%3F'],
    ['a b~c-d_e.f', 'a%20b~c-d_e.f'],
    ['é', '%C3%A9'],
    ['%41', '%2541'],
  ])('%s becomes %s', (segment, encoded) => {
    expect(encodeSegment(segment)).toBe(encoded);
  });

  it('a key keeps its folder slashes and the URL parser leaves the path as sent', () => {
    const path = encodeKeyPath('my!(dir)#x/corvane-1.corvane');
    expect(path).toBe('my%21%28dir%29%23x/corvane-1.corvane');
    const url = new URL(`https://s3.example/bucket/${path}`);
    expect(url.pathname).toBe(`/bucket/${path}`);
    expect(url.search + url.hash).toBe('');
  });
});

const S3 = {
  kind: 's3' as const,
  endpoint: 'http://127.0.0.1:9000/',
  region: 'us-east-1',
  bucket: 'vault-backups',
  accessKeyId: '',
  secretAccessKey: '',
};

describe('S3 client', () => {
  it('lists a folder with the encoded prefix and reads a single Contents element', async () => {
    const xml = `<?xml version="1.0"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>vault-backups</Name>
      <Contents><Key>corvane/a&amp;b.corvane</Key><Size>42</Size><LastModified>2025-01-02T03:04:05.000Z</LastModified></Contents>
      </ListBucketResult>`;
    const r = recorder(() => ({ body: utf8(xml) }));
    const items = await createS3Client(S3, r.transport).list('corvane/');
    expect(r.line()).toEqual(['GET http://127.0.0.1:9000/vault-backups?list-type=2&prefix=corvane%2F']);
    expect(items).toEqual([{ key: 'corvane/a&b.corvane', size: 42, lastModified: '2025-01-02T03:04:05.000Z' }]);
  });

  it('puts to the path-style address with every key segment encoded', async () => {
    const r = recorder();
    await createS3Client(S3, r.transport).put('my!(dir)#x/c.corvane', utf8('x'));
    expect(r.sent[0]).toMatchObject({
      method: 'PUT',
      url: 'http://127.0.0.1:9000/vault-backups/my%21%28dir%29%23x/c.corvane',
      headers: { 'content-type': 'application/octet-stream' },
    });
  });

  it('an answer 403 to a PUT fails with the S3 text', async () => {
    const r = recorder(() => ({ status: 403 }));
    await expect(createS3Client(S3, r.transport).put('k', utf8('x'))).rejects.toThrow('S3 PUT failed (403)');
  });
});

describe('PROPFIND hrefs', () => {
  const root = 'https://dav.example/remote.php/dav/files/me%40example.com/';
  it.each([
    [
      'an absolute address',
      'https://dav.example/remote.php/dav/files/me%40example.com/corvane/a.corvane',
      'corvane/a.corvane',
    ],
    ['a path only', '/remote.php/dav/files/me%40example.com/corvane/a.corvane', 'corvane/a.corvane'],
    ['"@" left unescaped by the server', '/remote.php/dav/files/me@example.com/corvane/a.corvane', 'corvane/a.corvane'],
    [
      'a folder escaped differently',
      '/remote.php/dav/files/me@example.com/my!(dir)%23x/a.corvane',
      'my!(dir)#x/a.corvane',
    ],
    [
      'escaped where we did not',
      '/remote.php/dav/files/me%40example.com/my%21%28dir%29%23x/a.corvane',
      'my!(dir)#x/a.corvane',
    ],
    ['the root itself', '/remote.php/dav/files/me%40example.com/', undefined],
    ['a path outside the root', '/remote.php/dav/files/someone/a.corvane', undefined],
  ])('%s', (_, href, key) => {
    expect(keyFromHref(href, root)).toBe(key);
  });
});

const DAV = { kind: 'webdav' as const, serverUrl: 'http://127.0.0.1:8080/dav', username: '', password: '' };

describe('WebDAV client', () => {
  it('uploads through a partial: MKCOL the folder, PUT the partial, MOVE it into place', async () => {
    const r = recorder();
    await createWebDavClient(DAV, r.transport).put('corvane/x.corvane', utf8('x'), 'application/octet-stream');
    expect(r.line()).toEqual([
      'MKCOL http://127.0.0.1:8080/dav/corvane',
      'PUT http://127.0.0.1:8080/dav/corvane/.x.corvane.partial',
      'MOVE http://127.0.0.1:8080/dav/corvane/.x.corvane.partial',
    ]);
    expect(r.sent[2]!.headers).toEqual({ Destination: 'http://127.0.0.1:8080/dav/corvane/x.corvane', Overwrite: 'T' });
  });

  it('a failed MOVE deletes the partial and raises the MOVE’s error', async () => {
    const r = recorder((req) => (req.method === 'MOVE' ? { status: 502 } : undefined));
    await expect(createWebDavClient(DAV, r.transport).put('corvane/x.corvane', utf8('x'))).rejects.toThrow(
      'WebDAV MOVE failed (502)',
    );
    expect(r.line().at(-1)).toBe('DELETE http://127.0.0.1:8080/dav/corvane/.x.corvane.partial');
  });

  it.each([
    [429, '', 'WebDAV PROPFIND failed (429): rate-limited by the server'],
    [
      403,
      '<?xml version="1.0"?><d:error xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns"><s:message> Not allowed </s:message></d:error>',
      'WebDAV PROPFIND failed (403): Not allowed',
    ],
    [500, 'not xml', 'WebDAV PROPFIND failed (500)'],
  ])('an answer %i to PROPFIND fails with its detail', async (status, body, text) => {
    const r = recorder(() => ({ status, body: utf8(body) }));
    const failure = createWebDavClient(DAV, r.transport).list('corvane/');
    await expect(failure).rejects.toThrow(text);
    if (status !== 429) await expect(failure).rejects.toThrow(new RegExp(`^${text.replace(/[()]/g, '\\$&')}$`));
  });

  it('lists files, not folders, from a multistatus with one or several propstats', async () => {
    const xml = `<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">
      <D:response><D:href>/dav/corvane/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>
      <D:response><D:href>http://127.0.0.1:8080/dav/corvane/a.corvane</D:href>
        <D:propstat><D:prop><D:getcontentlength>7</D:getcontentlength><D:getlastmodified>Wed, 01 Jan 2025 00:00:00 GMT</D:getlastmodified></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
        <D:propstat><D:prop><D:quota/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>
    </D:multistatus>`;
    const r = recorder(() => ({ status: 207, body: utf8(xml) }));
    const items = await createWebDavClient(DAV, r.transport).list('corvane/');
    expect(r.sent[0]).toMatchObject({
      method: 'PROPFIND',
      url: 'http://127.0.0.1:8080/dav/corvane/',
      headers: { Depth: '1' },
    });
    expect(items).toEqual([{ key: 'corvane/a.corvane', size: 7, lastModified: 'Wed, 01 Jan 2025 00:00:00 GMT' }]);
  });
});
