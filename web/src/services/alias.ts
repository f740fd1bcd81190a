// The e-mail alias provider clients, reached by the preferences' `aliasClientFor`. The providers are not built yet:
// no configuration gives a client, so the screens offer no alias.
import type { HttpRequest, HttpResult } from '../platform/types';

export interface AliasTransport {
  send(request: HttpRequest): Promise<HttpResult>;
}

export type AliasClientOptions = Readonly<Record<string, unknown>>;

export interface AliasClient {
  verify(): Promise<{ label?: string; quota?: { used: number; limit: number } }>;
  domains?(): Promise<{ options: { domain: string; shared: boolean }[]; default?: string }>;
  create(request: { site?: string; description?: string; taken?: readonly string[] }): Promise<{ address: string }>;
}

export function createAliasClient(
  _provider: string,
  _options: AliasClientOptions,
  _transport: AliasTransport,
): AliasClient | null {
  return null;
}
