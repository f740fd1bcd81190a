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

/**
 * Why the KeePass export cannot run here, said before any password is asked for; undefined once it can. The
 * KeePass writer belongs to the import-and-export subsystem, which no target has wired to this action yet.
 */
export function kdbxExportUnavailable(platform: Pick<Platform, 'shell'>): string {
  if (typeof platform.shell.exportBytes !== 'function') return exportUnavailable();
  return t`KDBX export isn't available here.`;
}

export async function exportKdbx(platform: Pick<Platform, 'shell'>, _password: string): Promise<void> {
  throw new Error(kdbxExportUnavailable(platform));
}

/** Needs a credential-exchange member, which the desktop object does not have. */
export async function exportToApp(): Promise<void> {
  throw new Error(t`Transferring to another app isn't available here.`);
}

/** Why a selection cannot be exported as a .corvane here, said before any password is asked for. */
export function selectionExportUnavailable(crypto: Platform['crypto']): string | undefined {
  if (typeof (crypto as Platform['crypto'] & SelectionSealer).sealPortableVault !== 'function')
    return t`Exporting a .corvane isn't available here.`;
  return undefined;
}

type SelectionSealer = { sealPortableVault?: (entries: readonly object[], password: string) => Promise<Uint8Array> };

/** A password-protected vault file of the given entries; needs a sealer that the desktop crypto member lacks. */
export async function sealSelectionFile(
  crypto: Platform['crypto'],
  entries: readonly object[],
  password: string,
): Promise<Uint8Array> {
  const unavailable = selectionExportUnavailable(crypto);
  if (unavailable !== undefined) throw new Error(unavailable);
  return (crypto as Platform['crypto'] & Required<SelectionSealer>).sealPortableVault(entries, password);
}
