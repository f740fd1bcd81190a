import { describe, expect, it } from 'vitest';
import type { Platform } from '../../platform/types';
import type { AliasConfig } from '../../core/prefs/alias-config';
import { migrateLegacyAliasConfig } from './use-alias-provider';

const KEY = 'alias.config:v1';
const LEGACY = {
  provider: 'simplelogin',
  baseUrl: 'https://sl.example.org',
  options: { mode: 'uuid' },
  key: { iv: 'iv', ciphertext: 'sealed' },
};

/** A meta store and a key opener that write down, in order, what was done to them. */
function storeWith(stored: unknown, opens: boolean | 'read-fails' = true) {
  const log: string[] = [];
  const meta = new Map<string, unknown>([[KEY, stored]]);
  const platform = {
    storage: {
      getMeta: async (key: string) => {
        if (opens === 'read-fails') throw new Error('io');
        return meta.get(key);
      },
      removeMeta: async (key: string) => {
        log.push(`remove ${key}`);
        meta.delete(key);
      },
    },
    crypto: {
      decryptWithVek: async (iv: string, ciphertext: string) => {
        if (!opens) throw new Error('aes decrypt: authentication failed');
        return `key-of-${iv}-${ciphertext}`;
      },
    },
  } as unknown as Pick<Platform, 'storage' | 'crypto'>;
  return { platform, log, meta };
}

describe('moving the older alias configuration', () => {
  it('saves the opened key first, then removes the old entry', async () => {
    const { platform, log, meta } = storeWith(LEGACY);
    const saved: AliasConfig[] = [];
    await migrateLegacyAliasConfig(platform, 'v1', async (config) => {
      log.push('save');
      saved.push(config);
    });
    expect(log).toEqual(['save', `remove ${KEY}`]);
    expect(saved).toEqual([
      {
        provider: 'simplelogin',
        baseUrl: 'https://sl.example.org',
        options: { mode: 'uuid' },
        apiKey: 'key-of-iv-sealed',
      },
    ]);
    expect(meta.has(KEY)).toBe(false);
  });

  it('keeps the old entry when the new setting cannot be saved', async () => {
    const { platform, log, meta } = storeWith(LEGACY);
    await expect(
      migrateLegacyAliasConfig(platform, 'v1', async () => {
        throw new Error('synced settings are unavailable while the vault is locked');
      }),
    ).rejects.toThrow('locked');
    expect(log).toEqual([]);
    expect(meta.get(KEY)).toEqual(LEGACY);
  });

  it('removes an entry whose key cannot be opened, saving nothing', async () => {
    const { platform, log } = storeWith(LEGACY, false);
    await migrateLegacyAliasConfig(platform, 'v1', async () => {
      log.push('save');
    });
    expect(log).toEqual([`remove ${KEY}`]);
  });

  it.each([
    ['another provider', { ...LEGACY, provider: 'relay' }, true],
    ['a key that is not sealed text', { ...LEGACY, key: 'plain' }, true],
    ['a failing read', LEGACY, 'read-fails'],
  ] as const)('leaves %s alone', async (_name, stored, opens) => {
    const { platform, log } = storeWith(stored, opens);
    await migrateLegacyAliasConfig(platform, 'v1', async () => {
      log.push('save');
    });
    expect(log).toEqual([]);
  });
});
