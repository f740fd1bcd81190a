// The vault session's export actions. The full vault file goes out through the save dialog; the other two need
// platform members that the desktop object does not have, so they end in a message.
import { t } from '@lingui/core/macro';
import type { Platform } from '../platform/types';
import type { VaultBoundStorage } from './registry';

const exportUnavailable = () => t`Export isn't available here.`;

/** "corvane-vault-YYYY-MM-DD.corvane", the date in UTC. */
export function vaultExportName(now: Date): string {
  return `corvane-vault-${now.toISOString().slice(0, 10)}.corvane`;
}

export async function exportVault(
  platform: Pick<Platform, 'shell'>,
  storage: Pick<VaultBoundStorage, 'readVaultBlob'>,
  now: Date = new Date(),
): Promise<string | null> {
  if (typeof platform.shell.exportBytes !== 'function') throw new Error(exportUnavailable());
  const bytes = await storage.readVaultBlob();
  return platform.shell.exportBytes(vaultExportName(now), bytes, 'application/octet-stream');
}

export async function exportKdbx(platform: Pick<Platform, 'shell' | 'crypto'>, password: string): Promise<void> {
  if (typeof platform.shell.exportBytes !== 'function') throw new Error(exportUnavailable());
  const kdbxUnavailable = () => t`KDBX export isn't available here.`;
  if (typeof (platform.crypto as { saveKdbx?: unknown }).saveKdbx !== 'function') throw new Error(kdbxUnavailable());
  if (password === '') throw new Error(t`Choose a password for the exported file.`);
  // The KeePass writer belongs to the import-and-export subsystem, which no target has wired to this action yet.
  throw new Error(kdbxUnavailable());
}

/** Needs a credential-exchange member, which the desktop object does not have. */
export async function exportToApp(): Promise<void> {
  throw new Error(t`Transferring to another app isn't available here.`);
}

type SelectionSealer = { sealPortableVault?: (entries: readonly object[], password: string) => Promise<Uint8Array> };

/** A password-protected vault file of the given entries; needs a sealer that the desktop crypto member lacks. */
export async function sealSelectionFile(
  crypto: Platform['crypto'],
  entries: readonly object[],
  password: string,
): Promise<Uint8Array> {
  const { sealPortableVault } = crypto as Platform['crypto'] & SelectionSealer;
  if (typeof sealPortableVault !== 'function') throw new Error(t`Exporting a .corvane isn't available here.`);
  return sealPortableVault(entries, password);
}
