import { beforeAll, describe, expect, it } from 'vitest';
import { useEnglish } from '../../session/testing/harness';
import type { HttpRequest, HttpResult } from '../../platform/types';
import {
  AliasError,
  aliasErrorText,
  createAliasClient,
  getAliasProvider,
  isValidAliasDomain,
  missingAliasFields,
  type AliasTransport,
} from './alias';

beforeAll(useEnglish);

type Reply = { status: number; body?: unknown } | 'fail';

/** Answers each request from the table by method and path; records what was sent. */
function transportOf(replies: Record<string, Reply>) {
  const sent: { method: string; url: string; headers: Record<string, string>; body: unknown }[] = [];
  const transport: AliasTransport = {
    async send(request: HttpRequest): Promise<HttpResult> {
      const body = request.body ? JSON.parse(new TextDecoder().decode(Uint8Array.from(request.body))) : undefined;
      sent.push({ method: request.method, url: request.url, headers: { ...request.headers }, body });
      const path = new URL(request.url).pathname;
      const reply = replies[`${request.method} ${path}`];
      if (!reply || reply === 'fail') throw new Error('connect: refused');
      const text =
        typeof reply.body === 'string' ? reply.body : reply.body === undefined ? '' : JSON.stringify(reply.body);
      return {
        status: reply.status,
        ok: reply.status >= 200 && reply.status < 300,
        body: new TextEncoder().encode(text),
      };
    },
  };
  return { transport, sent };
}

const failure = async (promise: Promise<unknown>) => {
  try {
    await promise;
  } catch (e) {
    return e as AliasError;
  }
  throw new Error('no failure');
};

describe('answers and their errors', () => {
  it.each([
    [302, '', 'auth', 'The provider rejected this API key.', undefined],
    [0, '', 'auth', 'The provider rejected this API key.', undefined],
    [401, { message: 'no' }, 'auth', 'The provider rejected this API key. no', 'no'],
    [403, '', 'auth', 'The provider rejected this API key.', undefined],
    [402, '', 'payment', "This provider's plan does not include alias creation.", undefined],
    [429, '', 'rate-limit', 'The provider is rate-limiting requests. Try again shortly.', undefined],
    [
      422,
      { message: '  bad domain  ' },
      'provider',
      'The provider could not create an alias. bad domain',
      'bad domain',
    ],
    [
      400,
      { error: '', detail: 'missing field' },
      'provider',
      'The provider could not create an alias. missing field',
      'missing field',
    ],
    [400, { message: 5, error: 'x' }, 'provider', 'The provider could not create an alias.', undefined],
    [500, '<html>oops</html>', 'provider', 'The provider could not create an alias.', undefined],
    [200, { other: 1 }, 'provider', 'The provider returned an unexpected response.', undefined],
  ] as const)('status %i with %j gives %s', async (status, body, kind, text, providerMessage) => {
    const { transport } = transportOf({ 'POST /api/v1/relayaddresses/': { status, body } });
    const error = await failure(createAliasClient('relay', {}, undefined, 'k', transport).create({}));
    expect(error).toBeInstanceOf(AliasError);
    expect(error).toMatchObject({ kind, providerMessage });
    expect(error.status).toBe(status);
    expect(aliasErrorText(error)).toBe(text);
  });

  it('a request that cannot be sent is a network error without the native text', async () => {
    const { transport } = transportOf({});
    const error = await failure(createAliasClient('duckduckgo', {}, undefined, 'k', transport).create({}));
    expect(error).toMatchObject({ kind: 'network', message: 'Could not reach the provider.', status: undefined });
  });
});

const ADDY_HEADERS = {
  Authorization: 'Bearer key1',
  'Content-Type': 'application/json',
  Accept: 'application/json',
  'X-Requested-With': 'XMLHttpRequest',
};
const SL_HEADERS = { Authentication: 'key1', 'Content-Type': 'application/json' };
const JSON_HEADERS = { 'Content-Type': 'application/json', Accept: 'application/json' };

describe('requests per provider', () => {
  it.each([
    {
      name: 'addy create with format and description',
      provider: 'addy',
      options: { domain: 'anonaddy.me', format: 'uuid' },
      replies: { 'POST /api/v1/aliases': { status: 201, body: { data: { email: 'x@anonaddy.me' } } } },
      sent: [
        {
          method: 'POST',
          url: 'https://app.addy.io/api/v1/aliases',
          headers: ADDY_HEADERS,
          body: { domain: 'anonaddy.me', format: 'uuid', description: 'Corvane (a.com)' },
        },
      ],
      address: 'x@anonaddy.me',
    },
    {
      name: 'simplelogin random alias with hostname and mode',
      provider: 'simplelogin',
      options: { mode: 'word' },
      replies: { 'POST /api/alias/random/new': { status: 201, body: { email: 'w@sl.example' } } },
      sent: [
        {
          method: 'POST',
          url: 'https://app.simplelogin.io/api/alias/random/new?hostname=a.com&mode=word',
          headers: SL_HEADERS,
          body: { note: 'Corvane (a.com)' },
        },
      ],
      address: 'w@sl.example',
    },
    {
      name: 'duckduckgo create sends no body',
      provider: 'duckduckgo',
      options: {},
      replies: { 'POST /api/email/addresses': { status: 201, body: { address: 'abc123' } } },
      sent: [
        {
          method: 'POST',
          url: 'https://quack.duckduckgo.com/api/email/addresses',
          headers: { Authorization: 'Bearer key1', ...JSON_HEADERS },
          body: undefined,
        },
      ],
      address: 'abc123@duck.com',
    },
    {
      name: 'relay create',
      provider: 'relay',
      options: {},
      replies: { 'POST /api/v1/relayaddresses/': { status: 201, body: { full_address: 'r@mozmail.com' } } },
      sent: [
        {
          method: 'POST',
          url: 'https://relay.firefox.com/api/v1/relayaddresses/',
          headers: { Authorization: 'Token key1', ...JSON_HEADERS },
          body: { enabled: true, generated_for: 'a.com', description: 'Corvane (a.com)' },
        },
      ],
      address: 'r@mozmail.com',
    },
  ] as const)('$name', async ({ provider, options, replies, sent, address }) => {
    const { transport, sent: actual } = transportOf(replies);
    const client = createAliasClient(provider, options, undefined, 'key1', transport);
    await expect(client.create({ site: 'a.com', description: 'Corvane (a.com)' })).resolves.toEqual({ address });
    expect(actual).toEqual(sent);
  });

  it('a self-hosted base address replaces the default, without its trailing slashes', async () => {
    const { transport, sent } = transportOf({ 'GET /api/user_info': { status: 200, body: { email: 'me@x.org' } } });
    const client = createAliasClient('simplelogin', {}, 'https://sl.example.org//', 'key1', transport);
    await expect(client.verify()).resolves.toEqual({ label: 'me@x.org' });
    expect(sent[0]!.url).toBe('https://sl.example.org/api/user_info');
  });

  it('simplelogin custom alias: default mailbox, own suffix prefix with a tag, hostname on both calls', async () => {
    const { transport, sent } = transportOf({
      'GET /api/v5/alias/options': {
        status: 200,
        body: {
          can_create: true,
          prefix_suggestion: 'Shop Site!',
          suffixes: [
            { suffix: '.x@simplelogin.com', signed_suffix: 's1' },
            { suffix: '@mine.org', signed_suffix: 's2', is_custom: true },
          ],
        },
      },
      'GET /api/v2/mailboxes': { status: 200, body: { mailboxes: [{ id: 4 }, { id: 9, default: true }] } },
      'POST /api/v3/alias/custom/new': { status: 201, body: { email: 'shop-site-0a0b0c0d@mine.org' } },
    });
    const client = createAliasClient('simplelogin', { domain: 'mine.org' }, undefined, 'key1', transport, {
      randomBytes: () => Uint8Array.of(10, 11, 12, 13),
    });
    await client.create({ site: 'shop.example', description: 'Corvane (shop.example)' });
    expect(sent.map((r) => `${r.method} ${r.url}`).sort()).toEqual([
      'GET https://app.simplelogin.io/api/v2/mailboxes',
      'GET https://app.simplelogin.io/api/v5/alias/options?hostname=shop.example',
      'POST https://app.simplelogin.io/api/v3/alias/custom/new?hostname=shop.example',
    ]);
    expect(sent.at(-1)!.body).toEqual({
      alias_prefix: 'shop-site-0a0b0c0d',
      signed_suffix: 's2',
      mailbox_ids: [9],
      note: 'Corvane (shop.example)',
    });
  });

  it.each([
    [{ can_create: false, suffixes: [] }, 'quota', 'This SimpleLogin account cannot create more aliases.'],
    [
      { suffixes: [{ suffix: '@other.org', signed_suffix: 's' }] },
      'config',
      'SimpleLogin no longer offers mine.org. Choose another in Settings.',
    ],
  ])('simplelogin custom alias refused: %j', async (options, kind, message) => {
    const { transport } = transportOf({
      'GET /api/v5/alias/options': { status: 200, body: options },
      'GET /api/v2/mailboxes': { status: 200, body: { mailboxes: [{ id: 1 }] } },
    });
    const error = await failure(
      createAliasClient('simplelogin', { domain: 'mine.org' }, undefined, 'k', transport).create({}),
    );
    expect(error).toMatchObject({ kind, message });
  });

  it('simplelogin domains: each domain once, own ones not shared', async () => {
    const { transport } = transportOf({
      'GET /api/v5/alias/options': {
        status: 200,
        body: {
          suffixes: [
            { suffix: '.a@sl.co', signed_suffix: '1' },
            { suffix: '.b@sl.co', signed_suffix: '2' },
            { suffix: '@mine.org', signed_suffix: '3', is_custom: true },
          ],
        },
      },
    });
    await expect(createAliasClient('simplelogin', {}, undefined, 'k', transport).domains!()).resolves.toEqual({
      options: [
        { domain: 'sl.co', shared: true },
        { domain: 'mine.org', shared: false },
      ],
    });
  });

  it('addy verify and domains', async () => {
    const { transport } = transportOf({
      'GET /api/v1/account-details': {
        status: 200,
        body: { data: { username: 'me', active_shared_domain_alias_count: 3, active_shared_domain_alias_limit: 10 } },
      },
      'GET /api/v1/domain-options': {
        status: 200,
        body: { data: ['anonaddy.me', 'me.org'], sharedDomains: ['anonaddy.me'], defaultAliasDomain: 'me.org' },
      },
    });
    const client = createAliasClient('addy', {}, undefined, 'k', transport);
    await expect(client.verify()).resolves.toEqual({ label: 'me', quota: { used: 3, limit: 10 } });
    await expect(client.domains!()).resolves.toEqual({
      options: [
        { domain: 'anonaddy.me', shared: true },
        { domain: 'me.org', shared: false },
      ],
      default: 'me.org',
    });
  });

  it('addy without a domain fails before any request', async () => {
    const { transport, sent } = transportOf({});
    const error = await failure(createAliasClient('addy', {}, undefined, 'k', transport).create({}));
    expect(error).toMatchObject({ kind: 'config', message: 'Choose an Addy domain before generating an alias.' });
    expect(sent).toEqual([]);
  });

  it.each([
    [[{ has_premium: false, email: 'a@b.c' }], { label: 'a@b.c', quota: { used: 2, limit: 5 } }],
    [[{ has_premium: true, email: 'a@b.c' }], { label: 'a@b.c' }],
  ])('relay verify %j', async (profiles, account) => {
    const { transport } = transportOf({
      'GET /api/v1/profiles/': { status: 200, body: profiles },
      'GET /api/v1/relayaddresses/': { status: 200, body: [{}, {}] },
    });
    await expect(createAliasClient('relay', {}, undefined, 'k', transport).verify()).resolves.toEqual(account);
  });

  it('relay verify of a key without a profile is refused', async () => {
    const { transport } = transportOf({ 'GET /api/v1/profiles/': { status: 200, body: [] } });
    const error = await failure(createAliasClient('relay', {}, undefined, 'k', transport).verify());
    expect(error).toMatchObject({ kind: 'auth', message: 'This key does not belong to a Relay account.' });
  });

  it('duckduckgo verify names the account with its mail domain', async () => {
    const { transport } = transportOf({
      'GET /api/email/dashboard': { status: 200, body: { user: { username: 'me' }, x: 1 } },
    });
    await expect(createAliasClient('duckduckgo', {}, undefined, 'k', transport).verify()).resolves.toEqual({
      label: 'me@duck.com',
    });
  });
});

describe('own domain', () => {
  const noTransport = transportOf({}).transport;
  const counter = () => {
    let n = 0;
    return () => n++;
  };

  it('characters style gives ten symbols without look-alikes', async () => {
    const client = createAliasClient(
      'catchall',
      { domain: ' Mine.ORG ', style: 'characters' },
      undefined,
      undefined,
      noTransport,
    );
    for (let i = 0; i < 20; i++) {
      const { address } = await client.create({});
      expect(address).toMatch(/^[a-km-np-z2-9]{10}@mine\.org$/);
    }
  });

  it('words style joins two words and a two-digit number', async () => {
    const client = createAliasClient('catchall', { domain: 'mine.org' }, undefined, undefined, noTransport, {
      random: counter(),
      words: async () => ['apple', 'berry', 'cherry'],
    });
    await expect(client.create({})).resolves.toEqual({ address: 'apple-berry-02@mine.org' });
  });

  it('twelve taken addresses give up with the text', async () => {
    const client = createAliasClient('catchall', { domain: 'mine.org' }, undefined, undefined, noTransport, {
      random: () => 0,
      words: async () => ['apple'],
    });
    const error = await failure(client.create({ taken: [' Apple-Apple-00@MINE.org'] }));
    expect(error).toMatchObject({ kind: 'provider', message: 'Could not make an unused address. Try again.' });
  });

  it.each(['https://mine.org', 'me@mine.org', 'localhost', '', '-a.org', 'a-.org', 'a b.org'])(
    'domain %j is refused',
    async (domain) => {
      expect(isValidAliasDomain(domain)).toBe(false);
      const error = await failure(
        createAliasClient('catchall', { domain }, undefined, undefined, noTransport).create({}),
      );
      expect(error).toMatchObject({ kind: 'config', message: 'Add the domain you want aliases on, in Settings.' });
    },
  );

  it.each(['mine.org', ' Mail.Mine-1.co.uk '])('domain %j is taken', (domain) => {
    expect(isValidAliasDomain(domain)).toBe(true);
  });
});

describe('provider table', () => {
  it('names the required fields that are unset', () => {
    expect(missingAliasFields('addy', { format: 'uuid' })).toEqual(['domain']);
    expect(missingAliasFields('addy', { domain: 'x.io' })).toEqual([]);
    expect(missingAliasFields('simplelogin', {})).toEqual([]);
    expect(missingAliasFields('catchall', { domain: '' })).toEqual(['domain']);
  });

  it('refuses an unknown provider', () => {
    expect(() => getAliasProvider('gmail')).toThrow('unknown alias provider: gmail');
  });
});
