// The alias-provider configuration kept in the synced setting `pref.aliasProvider`.

export const ALIAS_PROVIDERS = ['addy', 'simplelogin', 'duckduckgo', 'relay', 'catchall'] as const;
export type AliasProviderId = (typeof ALIAS_PROVIDERS)[number];

export interface AliasConfig {
  provider: AliasProviderId;
  baseUrl?: string;
  options: Record<string, unknown>;
  apiKey?: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Anything else reads as no configuration. */
export function isAliasConfig(value: unknown): value is AliasConfig {
  if (!isObject(value)) return false;
  const { provider, baseUrl, options, apiKey } = value;
  if (typeof provider !== 'string' || !(ALIAS_PROVIDERS as readonly string[]).includes(provider)) return false;
  if (baseUrl !== undefined && typeof baseUrl !== 'string') return false;
  if (!isObject(options)) return false;
  // The own-domain provider makes addresses locally and stores no key.
  if (provider === 'catchall') return apiKey === undefined || typeof apiKey === 'string';
  return typeof apiKey === 'string' && apiKey !== '';
}

/** Server addresses a key may be sent to: https, or plain http only to this machine. */
export function isSafeAliasServerUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return url.hostname !== '';
  if (url.protocol !== 'http:') return false;
  const host = url.hostname.replace(/^\[|\]$/g, '');
  return host === 'localhost' || host === '::1' || /^127(\.\d{1,3}){3}$/.test(host);
}
