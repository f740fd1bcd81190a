// Deleting the active vault, after its master password has been checked. The files go first: when they cannot be
// removed, nothing else is, so the user is never told a vault is gone while its files remain.
import { PER_VAULT_PREF_KEYS } from '../core/prefs/prefs-table';
import { errorText, sessionTexts } from './messages';
import { vaultScopedKey, vaultSyncMetaKeys } from './registry';
import type { SessionInternals } from './session-internals';
import { verifyMasterPassword } from './credentials';

const BACKUP_TARGETS_KEY = 'backup.targets';

function targetIds(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((t: unknown) =>
    typeof t === 'object' && t !== null && typeof (t as { id?: unknown }).id === 'string'
      ? [(t as { id: string }).id]
      : [],
  );
}

/** True when deleted; false when the password is wrong or no vault is active. */
export async function deleteVault(
  s: SessionInternals,
  credential: { password?: string },
  verifyWithWebauthnKey: () => Promise<boolean>,
): Promise<boolean> {
  const { platform, registry } = s;
  const { storage, backupCreds, shell } = platform;
  const id = s.activeId();
  if (id === undefined) return false;
  const verified =
    credential.password !== undefined
      ? await verifyMasterPassword(s, credential.password)
      : await verifyWithWebauthnKey();
  if (!verified) return false;

  // After every write already queued, so none of them can put a file back once it is gone.
  await s.exclusive(async () => {
    await s.lock({ continues: true });
    try {
      await storage.deleteVaultBlob(id);
      if (await storage.hasVaultHandle(id)) throw new Error('vault file still present after delete');
    } catch (e) {
      console.error('[vault] vault files could not be deleted:', e);
      throw new Error(sessionTexts.filesNotDeleted(errorText(e)));
    }
  });

  const ignore = () => {};
  await Promise.all(
    [...vaultSyncMetaKeys, ...PER_VAULT_PREF_KEYS].map((key) =>
      storage.removeMeta(vaultScopedKey(key, id)).catch(ignore),
    ),
  );
  const targets = targetIds(await storage.getMeta(vaultScopedKey(BACKUP_TARGETS_KEY, id)).catch(ignore));
  for (const target of targets) await backupCreds.remove(id, target).catch(ignore);
  for (const key of [BACKUP_TARGETS_KEY, 'alias.config', 'alias.configured']) {
    await storage.removeMeta(vaultScopedKey(key, id)).catch(ignore);
  }
  await registry.dropRecord(id);
  await shell.setActiveVault(null);
  return true;
}
