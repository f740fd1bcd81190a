// The e-mail alias providers: their table, the shared request routine and its errors, and one client per provider.
// Every request goes through the platform's `http.send`, which follows no redirects.
import { t } from '@lingui/core/macro';
import { cryptoRandomSource, loadWordList, randomBelow, type RandomSource } from '../../core/generator/generator';
import type { HttpRequest, HttpResult } from '../../platform/types';

export interface AliasTransport {
  send(request: HttpRequest): Promise<HttpResult>;
}

export type AliasProviderId = 'addy' | 'simplelogin' | 'duckduckgo' | 'relay' | 'catchall';
export type AliasFieldKey = 'domain' | 'format' | 'mode' | 'style';
export type AliasFieldChoices = 'domains' | 'text' | readonly string[];

export interface AliasField {
  key: AliasFieldKey;
  choices: AliasFieldChoices;
  required: boolean;
}

export interface AliasProvider {
  id: AliasProviderId;
  label: string;
  needsKey: boolean;
  selfHostable: boolean;
  fields: readonly AliasField[];
  defaultBaseUrl: string;
  keyPageUrl: string;
  /** DuckDuckGo's addresses are answered without their mail domain. */
  aliasDomain?: string;
}

export const ADDY_FORMATS = [
  'random_characters',
  'uuid',
  'random_words',
  'random_male_name',
  'random_female_name',
  'random_noun',
] as const;

/** In the order of the settings section's list. */
export const ALIAS_PROVIDER_TABLE = [
  {
    id: 'addy',
    label: 'addy.io',
    needsKey: true,
    selfHostable: true,
    fields: [
      { key: 'domain', choices: 'domains', required: true },
      { key: 'format', choices: ADDY_FORMATS, required: false },
    ],
    defaultBaseUrl: 'https://app.addy.io',
    keyPageUrl: 'https://app.addy.io/settings/api',
  },
  {
    id: 'simplelogin',
    label: 'SimpleLogin',
    needsKey: true,
    selfHostable: true,
    fields: [
      { key: 'domain', choices: 'domains', required: false },
      { key: 'mode', choices: ['word', 'uuid'], required: false },
    ],
    defaultBaseUrl: 'https://app.simplelogin.io',
    keyPageUrl: 'https://app.simplelogin.io/dashboard/api_key',
  },
  {
    id: 'duckduckgo',
    label: 'DuckDuckGo',
    needsKey: true,
    selfHostable: false,
    fields: [],
    defaultBaseUrl: 'https://quack.duckduckgo.com',
    keyPageUrl: 'https://duckduckgo.com/email/settings/autofill',
    aliasDomain: 'duck.com',
  },
  {
    id: 'relay',
    label: 'Firefox Relay',
    needsKey: true,
    selfHostable: false,
    fields: [],
    defaultBaseUrl: 'https://relay.firefox.com',
    keyPageUrl: 'https://relay.firefox.com/accounts/settings/',
  },
  {
    id: 'catchall',
    label: 'Your own domain',
    needsKey: false,
    selfHostable: false,
    fields: [
      { key: 'domain', choices: 'text', required: true },
      { key: 'style', choices: ['words', 'characters'], required: false },
    ],
    defaultBaseUrl: '',
    keyPageUrl: '',
  },
] as const satisfies readonly AliasProvider[];

export const ALIAS_PROVIDER_IDS: readonly AliasProviderId[] = ALIAS_PROVIDER_TABLE.map((row) => row.id);

export function getAliasProvider(id: string): AliasProvider {
  const row = (ALIAS_PROVIDER_TABLE as readonly AliasProvider[]).find((p) => p.id === id);
  if (!row) throw new Error(`unknown alias provider: ${id}`);
  return row;
}

/** The label shown for a provider; the own-domain row is a catalog text. */
export function aliasProviderLabel(provider: AliasProvider): string {
  return provider.id === 'catchall' ? t`Your own domain` : provider.label;
}

export type AliasOptions = Readonly<Record<string, unknown>>;

function optionText(options: AliasOptions, key: string): string | undefined {
  const value = options[key];
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export function missingAliasFields(id: string, options: AliasOptions): AliasFieldKey[] {
  return getAliasProvider(id)
    .fields.filter((field) => field.required && optionText(options, field.key) === undefined)
    .map((field) => field.key);
}

const DOMAIN_LABEL = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/;

export function isValidAliasDomain(text: string): boolean {
  const domain = text.trim().toLowerCase();
  if (domain === '' || /[@\s/]/.test(domain)) return false;
  const labels = domain.split('.');
  return labels.length >= 2 && labels.every((label) => DOMAIN_LABEL.test(label));
}

export type AliasErrorKind = 'auth' | 'payment' | 'rate-limit' | 'network' | 'provider' | 'quota' | 'config';

export class AliasError extends Error {
  readonly kind: AliasErrorKind;
  readonly status: number | undefined;
  readonly providerMessage: string | undefined;

  constructor(kind: AliasErrorKind, message: string, status?: number, providerMessage?: string) {
    super(message);
    this.name = 'AliasError';
    this.kind = kind;
    this.status = status;
    this.providerMessage = providerMessage;
  }
}

/** What a screen shows for a failure: the message, then the provider's own words when there are any. */
export function aliasErrorText(error: unknown): string {
  if (error instanceof AliasError)
    return error.providerMessage ? `${error.message} ${error.providerMessage}` : error.message;
  return error instanceof Error ? error.message : String(error);
}

export const aliasTexts = {
  auth: () => t`The provider rejected this API key.`,
  payment: () => t`This provider's plan does not include alias creation.`,
  rateLimit: () => t`The provider is rate-limiting requests. Try again shortly.`,
  network: () => t`Could not reach the provider.`,
  failed: () => t`The provider could not create an alias.`,
  unexpected: () => t`The provider returned an unexpected response.`,
  noRelayAccount: () => t`This key does not belong to a Relay account.`,
  addyDomain: () => t`Choose an Addy domain before generating an alias.`,
  simpleLoginQuota: () => t`This SimpleLogin account cannot create more aliases.`,
  simpleLoginDomainGone: (domain: string) => t`SimpleLogin no longer offers ${domain}. Choose another in Settings.`,
  simpleLoginNoMailbox: () => t`This SimpleLogin account has no mailbox.`,
  ownDomain: () => t`Add the domain you want aliases on, in Settings.`,
  allTaken: () => t`Could not make an unused address. Try again.`,
  enterKey: () => t`Enter your API key.`,
  noProvider: () => t`No alias provider is set up.`,
  needsSetup: () => t`This provider needs more setup in Settings.`,
  unsafeServer: () =>
    t`Use an https:// address. Plain http:// is only allowed for a server on this computer, such as http://localhost.`,
};

function errorForStatus(status: number, providerMessage?: string): AliasError {
  if (status === 401 || status === 403) return new AliasError('auth', aliasTexts.auth(), status, providerMessage);
  if (status === 402) return new AliasError('payment', aliasTexts.payment(), status, providerMessage);
  if (status === 429) return new AliasError('rate-limit', aliasTexts.rateLimit(), status, providerMessage);
  return new AliasError('provider', aliasTexts.failed(), status, providerMessage);
}

type Json = unknown;
type Shape<T> = (value: Json) => value is T;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isOptText = (v: unknown) => v === undefined || v === null || typeof v === 'string';
const isOptNumber = (v: unknown) => v === undefined || v === null || typeof v === 'number';

function providerMessageOf(answer: Json): string | undefined {
  if (!isObject(answer)) return undefined;
  const fields = ['message', 'error', 'detail'] as const;
  if (fields.some((name) => answer[name] !== undefined && typeof answer[name] !== 'string')) return undefined;
  for (const name of fields) {
    const text = (answer[name] as string | undefined)?.trim();
    if (text) return text;
  }
  return undefined;
}

export interface AliasRequestInit {
  method?: string;
  headers?: Readonly<Record<string, string>>;
  body?: Json;
}

export async function aliasRequest<T>(
  transport: AliasTransport,
  url: string,
  init: AliasRequestInit,
  shape: Shape<T>,
): Promise<T> {
  let result: HttpResult;
  try {
    result = await transport.send({
      method: init.method ?? 'GET',
      url,
      headers: init.headers ?? {},
      body: init.body === undefined ? undefined : new TextEncoder().encode(JSON.stringify(init.body)),
    });
  } catch {
    // The native failure text is not shown: it names hosts and internals, not something the user can act on.
    throw new AliasError('network', aliasTexts.network());
  }
  const { status } = result;
  // A redirect usually leads to a sign-in page: the key was not accepted.
  if (status === 0 || (status >= 300 && status <= 399)) throw new AliasError('auth', aliasTexts.auth(), status);
  let answer: Json = undefined;
  const text = new TextDecoder().decode(result.body);
  if (text.trim() !== '') {
    try {
      answer = JSON.parse(text);
    } catch {
      answer = undefined;
    }
  }
  if (status < 200 || status > 299) throw errorForStatus(status, providerMessageOf(answer));
  if (!shape(answer)) throw new AliasError('provider', aliasTexts.unexpected(), status);
  return answer;
}

export interface AliasAccount {
  label?: string;
  quota?: { used: number; limit: number };
}
export interface AliasDomainChoice {
  domain: string;
  shared: boolean;
}
export interface AliasDomains {
  options: AliasDomainChoice[];
  default?: string;
}
export interface AliasCreateRequest {
  site?: string | undefined;
  description?: string | undefined;
  taken?: readonly string[] | undefined;
}

export interface AliasClient {
  verify(): Promise<AliasAccount>;
  domains?(): Promise<AliasDomains>;
  create(request: AliasCreateRequest): Promise<{ address: string }>;
}

export interface AliasClientDeps {
  random?: RandomSource;
  randomBytes?: (n: number) => Uint8Array;
  words?: () => Promise<readonly string[]>;
}

const baseOf = (provider: AliasProvider, baseUrl: string | undefined) =>
  (baseUrl || provider.defaultBaseUrl).replace(/\/+$/, '');

function withQuery(url: string, query: Record<string, string | undefined>): string {
  const parts = Object.entries(query)
    .filter((entry): entry is [string, string] => entry[1] !== undefined && entry[1] !== '')
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`);
  return parts.length ? `${url}?${parts.join('&')}` : url;
}

export function createAliasClient(
  id: string,
  options: AliasOptions,
  baseUrl: string | undefined,
  apiKey: string | undefined,
  transport: AliasTransport,
  deps: AliasClientDeps = {},
): AliasClient {
  const provider = getAliasProvider(id);
  const base = baseOf(provider, baseUrl);
  const key = apiKey ?? '';
  const request = <T>(path: string, init: AliasRequestInit, shape: Shape<T>, headers: Record<string, string>) =>
    aliasRequest(transport, path.startsWith('http') ? path : `${base}${path}`, { ...init, headers }, shape);
  switch (provider.id) {
    case 'addy':
      return addyClient(options, (path, init, shape) =>
        request(path, init, shape, {
          Authorization: `Bearer ${key}`,
          'Content-Type': 'application/json',
          Accept: 'application/json',
          'X-Requested-With': 'XMLHttpRequest',
        }),
      );
    case 'simplelogin':
      return simpleLoginClient(
        options,
        (path, init, shape) => request(path, init, shape, { Authentication: key, 'Content-Type': 'application/json' }),
        deps.randomBytes ?? ((n) => crypto.getRandomValues(new Uint8Array(n))),
      );
    case 'duckduckgo':
      return duckClient(provider.aliasDomain ?? '', (path, init, shape) =>
        request(path, init, shape, {
          Authorization: `Bearer ${key}`,
          'Content-Type': 'application/json',
          Accept: 'application/json',
        }),
      );
    case 'relay':
      return relayClient((path, init, shape) =>
        request(path, init, shape, {
          Authorization: `Token ${key}`,
          'Content-Type': 'application/json',
          Accept: 'application/json',
        }),
      );
    case 'catchall':
      return catchAllClient(options, deps.random ?? cryptoRandomSource, deps.words ?? loadWordList);
  }
}

type Requester = <T>(path: string, init: AliasRequestInit, shape: Shape<T>) => Promise<T>;

function addyClient(options: AliasOptions, send: Requester): AliasClient {
  return {
    async verify() {
      const answer = await send(
        '/api/v1/account-details',
        {},
        (v): v is { data: Record<string, unknown> } =>
          isObject(v) &&
          isObject(v.data) &&
          isOptText(v.data.username) &&
          isOptNumber(v.data.active_shared_domain_alias_count) &&
          isOptNumber(v.data.active_shared_domain_alias_limit),
      );
      const { username, active_shared_domain_alias_count: used, active_shared_domain_alias_limit: limit } = answer.data;
      const account: AliasAccount = {};
      if (typeof username === 'string') account.label = username;
      if (typeof used === 'number' && typeof limit === 'number') account.quota = { used, limit };
      return account;
    },
    async domains() {
      const answer = await send(
        '/api/v1/domain-options',
        {},
        (v): v is { data: string[]; sharedDomains?: string[]; defaultAliasDomain?: string } =>
          isObject(v) &&
          Array.isArray(v.data) &&
          v.data.every((d) => typeof d === 'string') &&
          (v.sharedDomains === undefined ||
            (Array.isArray(v.sharedDomains) && v.sharedDomains.every((d) => typeof d === 'string'))) &&
          isOptText(v.defaultAliasDomain),
      );
      const shared = answer.sharedDomains ?? answer.data;
      const result: AliasDomains = {
        options: answer.data.map((domain) => ({ domain, shared: shared.includes(domain) })),
      };
      if (answer.defaultAliasDomain) result.default = answer.defaultAliasDomain;
      return result;
    },
    async create({ description }) {
      const domain = optionText(options, 'domain');
      if (!domain) throw new AliasError('config', aliasTexts.addyDomain());
      const body: Record<string, string> = { domain };
      const format = optionText(options, 'format');
      if (format) body.format = format;
      if (description) body.description = description;
      const answer = await send(
        '/api/v1/aliases',
        { method: 'POST', body },
        (v): v is { data: { email: string } } => isObject(v) && isObject(v.data) && typeof v.data.email === 'string',
      );
      return { address: answer.data.email };
    },
  };
}

interface SimpleLoginSuffix {
  suffix: string;
  signed_suffix: string;
  is_custom?: boolean;
}
interface SimpleLoginOptions {
  can_create?: boolean;
  prefix_suggestion?: string;
  suffixes: SimpleLoginSuffix[];
}

const isSimpleLoginOptions = (v: unknown): v is SimpleLoginOptions =>
  isObject(v) &&
  (v.can_create === undefined || typeof v.can_create === 'boolean') &&
  isOptText(v.prefix_suggestion) &&
  Array.isArray(v.suffixes) &&
  v.suffixes.every(
    (s) =>
      isObject(s) &&
      typeof s.suffix === 'string' &&
      typeof s.signed_suffix === 'string' &&
      (s.is_custom === undefined || typeof s.is_custom === 'boolean'),
  );

const suffixDomain = (suffix: string) => suffix.slice(suffix.lastIndexOf('@') + 1);
const hasEmail = (v: unknown): v is { email: string } => isObject(v) && typeof v.email === 'string';

function prefixBase(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9-]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40);
}

function simpleLoginClient(
  options: AliasOptions,
  send: Requester,
  randomBytes: (n: number) => Uint8Array,
): AliasClient {
  return {
    async verify() {
      const answer = await send(
        '/api/user_info',
        {},
        (v): v is { email?: string } =>
          isObject(v) && isOptText(v.email) && (v.is_premium === undefined || typeof v.is_premium === 'boolean'),
      );
      return typeof answer.email === 'string' ? { label: answer.email } : {};
    },
    async domains() {
      const answer = await send('/api/v5/alias/options', {}, isSimpleLoginOptions);
      const seen = new Map<string, boolean>();
      for (const s of answer.suffixes) {
        const domain = suffixDomain(s.suffix);
        if (!seen.has(domain)) seen.set(domain, s.is_custom !== true);
      }
      return { options: [...seen].map(([domain, shared]) => ({ domain, shared })) };
    },
    async create({ site, description }) {
      const domain = optionText(options, 'domain');
      if (!domain) {
        const answer = await send(
          withQuery('/api/alias/random/new', { hostname: site, mode: optionText(options, 'mode') }),
          { method: 'POST', body: description ? { note: description } : {} },
          hasEmail,
        );
        return { address: answer.email };
      }
      const hostname = { hostname: site };
      const isMailboxes = (v: unknown): v is { mailboxes: { id: number; default?: boolean }[] } =>
        isObject(v) &&
        Array.isArray(v.mailboxes) &&
        v.mailboxes.every(
          (m) => isObject(m) && typeof m.id === 'number' && (m.default === undefined || typeof m.default === 'boolean'),
        );
      const [offered, boxes] = await Promise.all([
        send(withQuery('/api/v5/alias/options', hostname), {}, isSimpleLoginOptions),
        send('/api/v2/mailboxes', {}, isMailboxes),
      ]);
      if (offered.can_create === false) throw new AliasError('quota', aliasTexts.simpleLoginQuota());
      const suffix = offered.suffixes.find((s) => suffixDomain(s.suffix) === domain);
      if (!suffix) throw new AliasError('config', aliasTexts.simpleLoginDomainGone(domain));
      const mailbox = boxes.mailboxes.find((m) => m.default === true) ?? boxes.mailboxes[0];
      if (!mailbox) throw new AliasError('config', aliasTexts.simpleLoginNoMailbox());
      const base = prefixBase(offered.prefix_suggestion || site || '');
      const tag = Array.from(randomBytes(4), (b) => b.toString(16).padStart(2, '0')).join('');
      const prefix = suffix.is_custom === true ? (base ? `${base}-${tag}` : tag) : base || tag;
      const body: Record<string, unknown> = {
        alias_prefix: prefix,
        signed_suffix: suffix.signed_suffix,
        mailbox_ids: [mailbox.id],
      };
      if (description) body.note = description;
      const answer = await send(withQuery('/api/v3/alias/custom/new', hostname), { method: 'POST', body }, hasEmail);
      return { address: answer.email };
    },
  };
}

function duckClient(aliasDomain: string, send: Requester): AliasClient {
  return {
    async verify() {
      const answer = await send(
        '/api/email/dashboard',
        {},
        (v): v is { user?: { username?: string } } =>
          isObject(v) && (v.user === undefined || (isObject(v.user) && isOptText(v.user.username))),
      );
      const name = answer.user?.username;
      return typeof name === 'string' && name !== '' ? { label: `${name}@${aliasDomain}` } : {};
    },
    async create() {
      const answer = await send(
        '/api/email/addresses',
        { method: 'POST' },
        (v): v is { address: string } => isObject(v) && typeof v.address === 'string',
      );
      return { address: `${answer.address}@${aliasDomain}` };
    },
  };
}

const RELAY_FREE_LIMIT = 5;

function relayClient(send: Requester): AliasClient {
  return {
    async verify() {
      const profiles = await send(
        '/api/v1/profiles/',
        {},
        (v): v is { has_premium?: boolean; email?: string }[] =>
          Array.isArray(v) &&
          v.every(
            (p) =>
              isObject(p) && (p.has_premium === undefined || typeof p.has_premium === 'boolean') && isOptText(p.email),
          ),
      );
      const first = profiles[0];
      if (!first) throw new AliasError('auth', aliasTexts.noRelayAccount());
      const account: AliasAccount = {};
      if (typeof first.email === 'string') account.label = first.email;
      if (first.has_premium === false) {
        try {
          const masks = await send(
            '/api/v1/relayaddresses/',
            {},
            (v): v is object[] => Array.isArray(v) && v.every(isObject),
          );
          account.quota = { used: masks.length, limit: RELAY_FREE_LIMIT };
        } catch {
          // The count is a nicety; the key itself was accepted.
        }
      }
      return account;
    },
    async create({ site, description }) {
      const body: Record<string, unknown> = { enabled: true };
      if (site) body.generated_for = site;
      if (description) body.description = description;
      const answer = await send(
        '/api/v1/relayaddresses/',
        { method: 'POST', body },
        (v): v is { full_address: string } => isObject(v) && typeof v.full_address === 'string',
      );
      return { address: answer.full_address };
    },
  };
}

const ADDRESS_SYMBOLS = 'abcdefghijkmnpqrstuvwxyz23456789';
const ADDRESS_TRIES = 12;

function catchAllClient(
  options: AliasOptions,
  random: RandomSource,
  words: () => Promise<readonly string[]>,
): AliasClient {
  return {
    verify: async () => ({}),
    async create({ taken = [] }) {
      const domain = (optionText(options, 'domain') ?? '').trim().toLowerCase();
      if (!isValidAliasDomain(domain)) throw new AliasError('config', aliasTexts.ownDomain());
      const style = optionText(options, 'style');
      const list = style === 'characters' ? [] : await words();
      const used = new Set(taken.map((a) => a.trim().toLowerCase()));
      for (let i = 0; i < ADDRESS_TRIES; i++) {
        let local: string;
        if (style === 'characters') {
          local = '';
          for (let j = 0; j < 10; j++) local += ADDRESS_SYMBOLS[randomBelow(ADDRESS_SYMBOLS.length, random)];
        } else {
          const word = () => list[randomBelow(list.length, random)] ?? '';
          local = `${word()}-${word()}-${String(randomBelow(100, random)).padStart(2, '0')}`;
        }
        const address = `${local}@${domain}`;
        if (!used.has(address)) return { address };
      }
      throw new AliasError('provider', aliasTexts.allTaken());
    },
  };
}
