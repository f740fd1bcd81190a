// The settings' hold on the active vault's backup targets: loading (after moving any older configuration), the
// edits, the manual run, and the move of sealed secrets into the keychain once one is usable.
import { t } from '@lingui/core/macro';
import { useCallback, useEffect, useRef, useState } from 'react';
import { describeError } from '../../components/describeError';
import { usePlatform } from '../../platform/PlatformProvider';
import type { Platform } from '../../platform/types';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';
import { backupClientConfig, createBackupClient, PLACEHOLDER_SECRETS } from './clients';
import { loadTargets, openSealedSecrets, transportFor } from './runs';
import {
  backupPrefixFor,
  backupTargetsKey,
  DEFAULT_KEEP,
  editedTarget,
  isAcceptedTransportAddress,
  isOsWrapped,
  clearBackupFailure,
  locationOf,
  mergeBackupResults,
  migrateLegacyBackupTargets,
  objectVaultIdFor,
  originChanged,
  targetOrigin,
  type BackupCreds,
  type BackupFrequency,
  type BackupResult,
  type BackupSecrets,
  type BackupTarget,
  type BackupTargetInput,
} from './targets';
import { sha256Hex, uploadBackup } from './upload';

export const FOREIGN_CREDS = 'backup/foreign-creds';

export interface BackupTargetsValue {
  targets: BackupTarget[] | undefined;
  addTarget(input: BackupTargetInput): Promise<void>;
  updateTarget(id: string, input: BackupTargetInput): Promise<void>;
  setFrequency(id: string, frequency: BackupFrequency): Promise<void>;
  removeTarget(id: string): Promise<void>;
  backupNow(id?: string): Promise<void>;
  runningIds: readonly string[];
  folderFor(target: BackupTarget): string;
  multiVault: boolean;
  unattended: boolean;
  noStore: boolean;
  runsWhileLocked(target: BackupTarget): boolean;
  oauthAvailable: boolean;
  connectOAuth(providerId: string, options?: { targetId?: string }): Promise<void>;
}

const newId = () => globalThis.crypto.randomUUID();

function checkAddress(input: BackupTargetInput) {
  const address = input.provider === 's3' ? input.endpoint : input.serverUrl;
  if (address !== undefined && !isAcceptedTransportAddress(address))
    throw new Error(t`Use an https: address. Plain http: is only allowed for this computer.`);
}

/** Keychain when it is usable for this vault and the target has an origin, else sealed with the vault key. */
export async function bindBackupCredentials(
  platform: Platform,
  vaultId: string | undefined,
  targetId: string,
  secrets: BackupSecrets,
  input: BackupTargetInput,
): Promise<BackupCreds> {
  const origin = targetOrigin(input);
  if (origin !== undefined && vaultId !== undefined) {
    const status = await platform.backupCreds.status().catch(() => ({ unattended: false }));
    if (status.unattended) {
      await platform.backupCreds.save(vaultId, targetId, secrets, origin);
      return { wrap: 'os' };
    }
  }
  const { iv, ciphertext } = await platform.crypto.encryptWithVek(JSON.stringify(secrets));
  return { iv, ciphertext };
}

export function useBackupTargets(): BackupTargetsValue {
  const platform = usePlatform();
  const registry = useVaultRegistry();
  const vaultId = registry.activeId ?? registry.vaults[0]?.id;
  const isDefault = vaultId !== undefined && registry.vaults[0]?.id === vaultId;
  const [targets, setTargets] = useState<BackupTarget[] | undefined>(undefined);
  const [runningIds, setRunningIds] = useState<readonly string[]>([]);
  const [store, setStore] = useState<'unknown' | 'unattended' | 'none'>('unknown');
  const unattended = store === 'unattended';
  const migrated = useRef(false);
  const moving = useRef(false);
  const vaultIds = registry.vaults.map((v) => v.id).join('\n');

  useEffect(() => {
    let live = true;
    platform.backupCreds
      .status()
      .then((s) => live && setStore(s.unattended ? 'unattended' : 'none'))
      .catch(() => live && setStore('none'));
    return () => {
      live = false;
    };
  }, [platform]);

  useEffect(() => {
    if (!registry.ready || vaultId === undefined) return;
    let live = true;
    const reload = () =>
      loadTargets(platform, vaultId).then(
        (list) => live && setTargets(list),
        (e: unknown) => console.warn('[backups] targets not read:', e),
      );
    const first = migrated.current
      ? Promise.resolve()
      : migrateLegacyBackupTargets(platform.storage, vaultIds.split('\n'), newId).catch((e: unknown) =>
          console.warn('[backups] older configuration not moved:', e),
        );
    migrated.current = true;
    void first.then(reload);
    const stop = platform.storage.subscribeMeta(backupTargetsKey(vaultId), () => void reload());
    return () => {
      live = false;
      stop();
    };
  }, [platform, registry.ready, vaultId, vaultIds]);

  const save = useCallback(
    async (list: BackupTarget[]) => {
      if (vaultId === undefined) throw new Error('no active vault');
      await platform.storage.setMeta(backupTargetsKey(vaultId), list);
      setTargets(list);
    },
    [platform, vaultId],
  );

  const current = useCallback(
    async () => (vaultId === undefined ? [] : loadTargets(platform, vaultId)),
    [platform, vaultId],
  );

  const addTarget = useCallback(
    async (input: BackupTargetInput) => {
      if (!input.secrets) throw new Error(t`Enter your credentials.`);
      checkAddress(input);
      const id = newId();
      const creds = await bindBackupCredentials(platform, vaultId, id, input.secrets, input);
      const record: BackupTarget = {
        id,
        ...locationOf(input),
        frequency: 'daily',
        keep: input.keep ?? DEFAULT_KEEP,
        creds,
      } as BackupTarget;
      await save([...(await current()), record]);
    },
    [platform, vaultId, save, current],
  );

  const updateTarget = useCallback(
    async (id: string, input: BackupTargetInput) => {
      const list = await current();
      const target = list.find((x) => x.id === id);
      if (!target) return;
      checkAddress(input);
      // Secrets, kept or sealed, never follow a target to another server.
      if (!input.secrets && originChanged(target, input)) throw new Error(t`Enter your credentials.`);
      const creds = input.secrets
        ? await bindBackupCredentials(platform, vaultId, id, input.secrets, input)
        : target.creds;
      await save(list.map((x) => (x.id === id ? editedTarget(target, input, creds) : x)));
    },
    [platform, vaultId, save, current],
  );

  const setFrequency = useCallback(
    async (id: string, frequency: BackupFrequency) => {
      const list = await current();
      await save(list.map((x) => (x.id === id ? { ...clearBackupFailure(x), frequency } : x)));
    },
    [save, current],
  );

  const removeTarget = useCallback(
    async (id: string) => {
      if (vaultId !== undefined) await platform.backupCreds.remove(vaultId, id).catch(() => {});
      await save((await current()).filter((x) => x.id !== id));
    },
    [platform, vaultId, save, current],
  );

  const backupNow = useCallback(
    async (id?: string) => {
      if (vaultId === undefined) return;
      const list = await current();
      const chosen = id === undefined ? list : list.filter((x) => x.id === id);
      if (chosen.length === 0) return;
      let file: Uint8Array;
      try {
        file = await platform.storage.readVaultBlob(vaultId);
      } catch {
        return;
      }
      const hash = await sha256Hex(file);
      setRunningIds(chosen.map((x) => x.id));
      try {
        const results = new Map<string, BackupResult>();
        await Promise.all(
          chosen.map(async (target) => {
            try {
              let secrets: BackupSecrets | undefined;
              if (!isOsWrapped(target.creds)) {
                secrets = await openSealedSecrets(platform, target, target.creds);
                if (secrets === undefined) throw new Error(FOREIGN_CREDS);
              }
              const store = createBackupClient(
                backupClientConfig(target, secrets ?? PLACEHOLDER_SECRETS),
                transportFor(platform, vaultId, target, secrets),
              );
              const done = await uploadBackup(store, file, {
                prefix: backupPrefixFor(target, vaultId, isDefault),
                keep: target.keep,
                vaultId: objectVaultIdFor(target, vaultId),
              });
              results.set(target.id, { hash: done.hash });
            } catch (e) {
              results.set(target.id, { hash, error: describeError(e) });
            }
          }),
        );
        const stored = await platform.storage.getMeta(backupTargetsKey(vaultId));
        const fresh = stored === undefined ? list : await current();
        await save(mergeBackupResults(fresh, results, Date.now()));
      } finally {
        setRunningIds([]);
      }
    },
    [platform, vaultId, isDefault, save, current],
  );

  // Sealed secrets move into the keychain as soon as one is usable and the vault key can open them.
  useEffect(() => {
    if (!unattended || vaultId === undefined || !targets || moving.current) return;
    const sealed = targets.filter((x) => !isOsWrapped(x.creds) && targetOrigin(x) !== undefined);
    if (sealed.length === 0) return;
    moving.current = true;
    void (async () => {
      const moved = new Set<string>();
      for (const target of sealed) {
        try {
          if (isOsWrapped(target.creds)) continue;
          const secrets = await openSealedSecrets(platform, target, target.creds);
          if (!secrets) continue;
          await platform.backupCreds.save(vaultId, target.id, secrets, targetOrigin(target)!);
          moved.add(target.id);
        } catch {
          // Stays sealed; the next chance is the next load.
        }
      }
      if (moved.size > 0) {
        const fresh = await current();
        await save(fresh.map((x) => (moved.has(x.id) ? { ...x, creds: { wrap: 'os' as const } } : x)));
      }
    })()
      .catch(() => {})
      .finally(() => {
        moving.current = false;
      });
  }, [platform, unattended, vaultId, targets, save, current]);

  const folderFor = useCallback(
    (target: BackupTarget) => backupPrefixFor(target, vaultId ?? '', isDefault),
    [vaultId, isDefault],
  );

  const connectOAuth = useCallback(async () => {
    throw new Error(t`One-click sign-in isn't available here.`);
  }, []);

  return {
    targets: vaultId === undefined ? undefined : targets,
    addTarget,
    updateTarget,
    setFrequency,
    removeTarget,
    backupNow,
    runningIds,
    folderFor,
    multiVault: registry.vaults.length > 1,
    unattended,
    noStore: store === 'none',
    runsWhileLocked: (target) => isOsWrapped(target.creds),
    oauthAvailable: false,
    connectOAuth,
  };
}
