// The page-side face of the alias providers: the saved configuration, saving and checking candidates, and making
// an address for a site. Also moves a configuration out of the older per-vault store, once per mounted screen.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { usePlatform } from '../../platform/PlatformProvider';
import type { Platform } from '../../platform/types';
import {
  AliasError,
  aliasTexts,
  createAliasClient,
  getAliasProvider,
  missingAliasFields,
  type AliasAccount,
  type AliasDomains,
} from './alias';
import { vaultScopedKey } from '../../session/registry';
import { useOptionalVault, useSyncedSettings } from '../../session/VaultProvider';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';
import { isAliasConfig, isSafeAliasServerUrl, type AliasConfig } from '../../core/prefs/alias-config';
import { usePrefs } from '../../session/PrefsProvider';

export interface AliasCandidate {
  provider: AliasConfig['provider'];
  baseUrl?: string | undefined;
  options: Record<string, unknown>;
  apiKey?: string | undefined;
}

export interface AliasProviderValue {
  config: AliasConfig | null;
  enabled: boolean;
  save(candidate: AliasCandidate): Promise<void>;
  disconnect(): Promise<void>;
  verify(candidate: AliasCandidate): Promise<AliasAccount>;
  domains(candidate: AliasCandidate): Promise<AliasDomains>;
  generate(site?: string): Promise<string>;
}

export const LEGACY_ALIAS_KEY = 'alias.config';

interface LegacyAliasConfig {
  provider: 'addy' | 'simplelogin';
  baseUrl?: unknown;
  options?: unknown;
  key: { iv: string; ciphertext: string };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function isLegacyAliasConfig(value: unknown): value is LegacyAliasConfig {
  return (
    isObject(value) &&
    (value.provider === 'addy' || value.provider === 'simplelogin') &&
    isObject(value.key) &&
    typeof value.key.iv === 'string' &&
    typeof value.key.ciphertext === 'string'
  );
}

/**
 * Moves the older per-vault configuration into the synced setting. The old key is removed only once the new setting
 * is saved, or when its API key cannot be opened at all; a failed save leaves it for the next attempt.
 */
export async function migrateLegacyAliasConfig(
  platform: Pick<Platform, 'storage' | 'crypto'>,
  vaultId: string,
  save: (config: AliasConfig) => Promise<void>,
): Promise<void> {
  const key = vaultScopedKey(LEGACY_ALIAS_KEY, vaultId);
  let stored: unknown;
  try {
    stored = await platform.storage.getMeta(key);
  } catch {
    return;
  }
  if (!isLegacyAliasConfig(stored)) return;
  let apiKey: string;
  try {
    apiKey = await platform.crypto.decryptWithVek(stored.key.iv, stored.key.ciphertext);
  } catch {
    // A key sealed with another vault key can never be read again; keeping it would only repeat this.
    await platform.storage.removeMeta(key).catch(() => {});
    return;
  }
  const config: AliasConfig = {
    provider: stored.provider,
    options: isObject(stored.options) ? stored.options : {},
    apiKey,
  };
  if (typeof stored.baseUrl === 'string' && stored.baseUrl !== '') config.baseUrl = stored.baseUrl;
  if (!isAliasConfig(config)) {
    await platform.storage.removeMeta(key).catch(() => {});
    return;
  }
  await save(config);
  await platform.storage.removeMeta(key);
}

export function useAliasProvider(): AliasProviderValue {
  const platform = usePlatform();
  const { prefs, loaded, update } = usePrefs();
  const registry = useVaultRegistry();
  const vault = useOptionalVault();
  const syncedReady = useSyncedSettings().ready;
  const config = isAliasConfig(prefs.aliasProvider) ? prefs.aliasProvider : null;
  const entries = vault?.state.entries;
  const http = platform.http;

  // The saved key stands in only for the same provider at the same server: a key never follows a changed address.
  const keyFor = useCallback(
    (candidate: AliasCandidate): string | undefined => {
      if (!getAliasProvider(candidate.provider).needsKey) return candidate.apiKey;
      if (candidate.apiKey) return candidate.apiKey;
      return config && config.provider === candidate.provider && (config.baseUrl ?? '') === (candidate.baseUrl ?? '')
        ? config.apiKey
        : undefined;
    },
    [config],
  );

  const checked = useCallback(
    (candidate: AliasCandidate): string | undefined => {
      if (candidate.baseUrl && !isSafeAliasServerUrl(candidate.baseUrl))
        throw new AliasError('config', aliasTexts.unsafeServer());
      const apiKey = keyFor(candidate);
      if (getAliasProvider(candidate.provider).needsKey && !apiKey)
        throw new AliasError('config', aliasTexts.enterKey());
      return apiKey;
    },
    [keyFor],
  );

  const clientFor = useCallback(
    (candidate: AliasCandidate) =>
      createAliasClient(candidate.provider, candidate.options, candidate.baseUrl, checked(candidate), http),
    [http, checked],
  );

  const save = useCallback(
    async (candidate: AliasCandidate) => {
      const apiKey = checked(candidate);
      const next: AliasConfig = { provider: candidate.provider, options: candidate.options };
      if (candidate.baseUrl) next.baseUrl = candidate.baseUrl;
      if (apiKey) next.apiKey = apiKey;
      await update('aliasProvider', next);
    },
    [checked, update],
  );

  const disconnect = useCallback(() => update('aliasProvider', null), [update]);

  const verify = useCallback(async (candidate: AliasCandidate) => clientFor(candidate).verify(), [clientFor]);

  const domains = useCallback(
    async (candidate: AliasCandidate) => {
      const client = clientFor(candidate);
      return client.domains ? client.domains() : { options: [] };
    },
    [clientFor],
  );

  const generate = useCallback(
    async (site?: string) => {
      if (!config) throw new AliasError('config', aliasTexts.noProvider());
      if (missingAliasFields(config.provider, config.options).length)
        throw new AliasError('config', aliasTexts.needsSetup());
      // A setting synced from elsewhere is checked again: the key goes only to a server reached privately.
      if (config.baseUrl && !isSafeAliasServerUrl(config.baseUrl))
        throw new AliasError('config', aliasTexts.unsafeServer());
      const taken = (entries ?? []).flatMap((e) => (e.type === 'login' && e.username !== '' ? [e.username] : []));
      const { address } = await createAliasClient(
        config.provider,
        config.options,
        config.baseUrl,
        config.apiKey,
        http,
      ).create({ site, description: site ? `Corvane (${site})` : 'Corvane', taken });
      return address;
    },
    [config, entries, http],
  );

  // At most once per mounted screen.
  const migrated = useRef(false);
  const vaultId = registry.activeId ?? registry.vaults[0]?.id;
  useEffect(() => {
    // Only once the synced settings are read: before that, no configuration does not mean there is none.
    if (migrated.current || !vaultId || !loaded || !syncedReady || config) return;
    migrated.current = true;
    migrateLegacyAliasConfig(platform, vaultId, (next) => update('aliasProvider', next)).catch((e: unknown) =>
      console.warn('[alias] the older configuration was kept; moving it failed:', e instanceof Error ? e.message : e),
    );
  }, [platform, vaultId, loaded, syncedReady, config, update]);

  return useMemo(
    () => ({ config, enabled: config !== null, save, disconnect, verify, domains, generate }),
    [config, save, disconnect, verify, domains, generate],
  );
}
