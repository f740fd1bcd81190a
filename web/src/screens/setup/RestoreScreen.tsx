import { useLingui } from '@lingui/react/macro';
import { Trans } from '@lingui/react/macro';
import { useEffect, useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { CloseIcon, UploadIcon } from '../../components/icons';
import { PasswordInput } from '../../components/PasswordInput';
import { Spinner } from '../../components/Spinner';
import { TextField } from '../../components/TextField';
import { decodeVaultBlob, getPasswordSlot, type PasswordSlot } from '../../core/vault';
import { usePlatform } from '../../platform/PlatformProvider';
import { verifyArgs } from '../../session/slot-args';
import { useVaultActions } from '../../session/VaultProvider';
import { useVaultRegistry, useVaultRegistryStore } from '../../session/VaultRegistryProvider';
import { BackupFilePicker } from './BackupFilePicker';

/** 100 MiB: larger files are refused before anything is read. */
export const MAX_BACKUP_BYTES = 104_857_600;

interface Candidate {
  bytes: Uint8Array;
  name: string;
  slot: PasswordSlot;
}

export interface RestoreScreenProps {
  onClose?: () => void;
  /** Given inside the wizard, which completes instead of showing the done card. */
  onRestored?: (addedNew: boolean) => void;
  embedded?: boolean;
}

type Existing = { state: 'asking' } | { state: 'known'; exists: boolean } | { state: 'failed'; message: string };

/** Restores a `.corvane` backup: as the vault of this device, or next to the vaults it already has. */
export function RestoreScreen({ onClose, onRestored, embedded = false }: RestoreScreenProps) {
  const { t } = useLingui();
  const { storage, crypto, shell } = usePlatform();
  const { unlock, lock } = useVaultActions();
  const registry = useVaultRegistry();
  const registryStore = useVaultRegistryStore();
  const [existing, setExisting] = useState<Existing>({ state: 'asking' });
  const [candidate, setCandidate] = useState<Candidate | undefined>();
  const [reading, setReading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>();
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [done, setDone] = useState<{ addedNew: boolean } | undefined>();

  useEffect(() => {
    let live = true;
    storage.hasVaultHandle().then(
      (exists) => live && setExisting({ state: 'known', exists }),
      (e: unknown) => {
        // Never taken for "no vault": that path resets the device's sync keys while other vaults may exist.
        if (!live) return;
        setExisting({ state: 'failed', message: describeError(e) });
      },
    );
    return () => {
      live = false;
    };
  }, [storage]);

  const vaultExists = existing.state === 'known' && existing.exists;

  const pick = async (file: File | undefined) => {
    if (!file) return;
    setError(undefined);
    if (file.size > MAX_BACKUP_BYTES) {
      setError(t`This file is too large to be a Corvane backup.`);
      return;
    }
    setReading(true);
    try {
      let slot: PasswordSlot | null;
      let bytes: Uint8Array;
      try {
        // A file the web view cannot read says no more than one that does not decode; its own text is not for users.
        bytes = new Uint8Array(await file.arrayBuffer());
        slot = getPasswordSlot(decodeVaultBlob(bytes));
      } catch {
        setError(t`That doesn't look like a Corvane backup (.corvane) file.`);
        return;
      }
      if (!slot) {
        setError(t`This backup has no master password, so it can't be restored here.`);
        return;
      }
      setCandidate({ bytes, name: file.name, slot });
      setPassword('');
    } catch (e) {
      setError((e instanceof Error && e.message) || t`Couldn't read this file.`);
    } finally {
      setReading(false);
    }
  };

  const restore = async (e: FormEvent) => {
    e.preventDefault();
    if (!candidate || busy || password === '' || existing.state !== 'known') return;
    setBusy(true);
    setError(undefined);
    const previousSelection = registry.activeId;
    const previousActive = await shell.getActiveVault().catch(() => null);
    let id: string | undefined;
    let written = false;
    let recorded = false;
    try {
      if (!(await crypto.verifyPasswordSlot(verifyArgs(candidate.slot, password)))) {
        setError(t`Incorrect master password for this backup.`);
        return;
      }
      const addedNew = existing.exists;
      // The file before its record: a crash in between leaves no vault rather than a record without a file.
      id = globalThis.crypto.randomUUID();
      await storage.writeVaultBlob(candidate.bytes, id);
      written = true;
      // The restored vault takes over from the open one, which is locked first: the key held natively is that
      // vault's, and the new record's selection would otherwise try it on the restored file.
      if (addedNew) await lock({ continues: true });
      await registry.createRecord(addedNew ? name.trim() : '', id);
      recorded = true;
      if (addedNew) {
        // Selected by its record; stored too, so the main screens open on its unlock screen.
        await shell.setActiveVault(id);
      } else {
        await shell.resetSyncState();
        await unlock(password, id);
      }
      if (onRestored) onRestored(addedNew);
      else setDone({ addedNew });
    } catch (failure) {
      // Nothing of a failed restore stays behind: neither the file nor the record.
      if (written && id !== undefined) {
        await storage.deleteVaultBlob(id).catch((d: unknown) => console.error('[restore] file left behind:', d));
      }
      if (recorded && id !== undefined) {
        await registryStore?.dropRecord(id).catch((d: unknown) => console.error('[restore] record left behind:', d));
        if (previousSelection !== undefined) registry.selectVault(previousSelection);
        // Opening the restored vault may already have made it the active one.
        if ((await shell.getActiveVault().catch(() => null)) === id)
          await shell.setActiveVault(previousActive).catch(() => {});
      }
      setError((failure instanceof Error && failure.message) || t`Couldn't restore this backup.`);
    } finally {
      setBusy(false);
    }
  };

  const queryFailure =
    existing.state === 'failed' ? (
      <p role="alert" className="text-sm text-destructive">
        {existing.message}
      </p>
    ) : null;

  let body;
  if (done) {
    body = (
      <div className="flex flex-col gap-3 rounded-xl border border-border bg-card p-5 text-center">
        <h2 className="text-lg font-semibold">{done.addedNew ? t`Vault added` : t`Vault restored`}</h2>
        <p className="text-sm text-muted-foreground">
          {done.addedNew
            ? t`Your backup was added as a new vault, which is now the active vault. Unlock it with its master password.`
            : t`Your backup is now the vault on this device.`}
        </p>
        <Button variant="primary" onClick={onClose}>
          {t`Done`}
        </Button>
      </div>
    );
  } else if (!candidate) {
    body = (
      <div className="flex flex-col gap-3">
        <BackupFilePicker
          accept=".corvane"
          icon={<UploadIcon className="h-6 w-6" />}
          title={t`Choose a .corvane file`}
          subtitle={t`The one you saved with Export a backup, or a cloud backup.`}
          disabled={reading}
          onPick={(file) => void pick(file)}
        />
        {reading ? (
          <p className="flex items-center justify-center gap-2 text-sm text-muted-foreground">
            <Spinner />
            {t`Reading file…`}
          </p>
        ) : null}
        {error ? (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        ) : null}
        {queryFailure}
      </div>
    );
  } else {
    const fileName = candidate.name;
    body = (
      <form
        noValidate
        onSubmit={(e) => void restore(e)}
        className="flex flex-col gap-4 rounded-xl border border-border bg-card p-4"
      >
        <p className="text-sm">
          {vaultExists ? (
            <Trans>
              Restore <strong className="font-semibold break-all">{candidate.name}</strong> as a new vault and switch to
              it. Your other vaults are locked and left untouched. Enter its master password.
            </Trans>
          ) : (
            <Trans>
              Open <strong className="font-semibold break-all">{candidate.name}</strong> as the vault on this device.
              Enter its master password.
            </Trans>
          )}
        </p>
        {vaultExists ? (
          <TextField
            label={t`Vault name`}
            placeholder={t`Optional (e.g. Restored)`}
            autoComplete="off"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        ) : null}
        <PasswordInput
          key={fileName}
          label={t`Backup's master password`}
          autoFocus
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          error={error}
        />
        {queryFailure}
        <div className="flex gap-2">
          <Button
            disabled={busy}
            onClick={() => {
              setCandidate(undefined);
              setPassword('');
              setError(undefined);
            }}
          >
            {t`Choose another file`}
          </Button>
          <Button
            type="submit"
            variant="primary"
            className="flex-1"
            disabled={busy || password === '' || existing.state !== 'known'}
          >
            {busy ? (
              <>
                <Spinner />
                {t`Restoring…`}
              </>
            ) : (
              t`Restore vault`
            )}
          </Button>
        </div>
      </form>
    );
  }

  if (embedded) return body;
  return (
    <main className="relative flex min-h-screen items-center justify-center bg-background p-6 text-foreground">
      {onClose ? (
        <Button variant="ghost" size="icon" aria-label={t`Close`} className="absolute top-3 right-3" onClick={onClose}>
          <CloseIcon />
        </Button>
      ) : null}
      <div className="flex w-full max-w-md flex-col gap-5">
        <header className="flex flex-col gap-1 text-center">
          <h1 className="text-xl font-semibold">{t`Restore a backup`}</h1>
          <p className="text-sm text-muted-foreground">
            {t`Open an encrypted .corvane backup and make it the vault on this device.`}
          </p>
        </header>
        {body}
      </div>
    </main>
  );
}
