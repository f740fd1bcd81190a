// The alias-provider configuration kept in the synced setting `pref.aliasProvider`, and the client it selects.
import { createAliasClient, type AliasClient, type AliasTransport } from '../services/alias';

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

/** The client of a stored configuration; each provider gets only the settings it uses. */
export function aliasClientFor(
  provider: string,
  options: Readonly<Record<string, unknown>>,
  baseUrl: string | undefined,
  apiKey: string | undefined,
  transport: AliasTransport,
): AliasClient | null {
  switch (provider) {
    case 'addy':
      return createAliasClient(
        provider,
        { baseUrl, domain: options.domain, format: options.format, apiKey },
        transport,
      );
    case 'catchall':
      return createAliasClient(provider, { domain: options.domain, style: options.style }, transport);
    case 'duckduckgo':
    case 'relay':
      return createAliasClient(provider, { baseUrl, apiKey }, transport);
    case 'simplelogin':
      return createAliasClient(provider, { baseUrl, mode: options.mode, domain: options.domain, apiKey }, transport);
    default:
      return null;
  }
}
