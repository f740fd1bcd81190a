// The import wizard: pick a source and a file, review what was found without the entries the vault already
// holds, then import. Files are read here; nothing is written before "Import" is pressed.
import { ph, plural, t } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useRef, useState, type FormEvent, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { CloseIcon } from '../../components/icons';
import { PasswordInput } from '../../components/PasswordInput';
import { CentredSpinner, Spinner } from '../../components/Spinner';
import { decodeBase64, encodeBase64 } from '../../core/encoding/base64';
import { runSliced, createSlicer } from '../../core/scheduling/slices';
import {
  countByType,
  dedupeImportSteps,
  FILE_IMPORTERS,
  IMPORT_SOURCES,
  importSource,
  openKdbxImport,
  type ImportResult,
  type ImportSourceId,
} from './formats';
import { decodeVaultBlob, getPasswordSlot, type EntryType } from '../../core/vault';
import { usePlatform } from '../../platform/PlatformProvider';
import { useVault } from '../../session/VaultProvider';
import { ImportFileRow } from './import-file-row';

export const MAX_IMPORT_FILE_MB = 50;
const SHOWN_WARNINGS = 8;

interface Preview {
  source: ImportSourceId;
  result: ImportResult;
  duplicates: number;
}

interface Pending {
  source: ImportSourceId;
  fileB64: string;
}

/** The failure's own message, or `fallback` for a thrown value that is not an error. */
const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message) || fallback;

export function ImportShell({
  onClose,
  maxFileMb = MAX_IMPORT_FILE_MB,
}: {
  onClose?: () => void;
  /** The largest file taken; tests about the limit pass a small one. */
  maxFileMb?: number;
}) {
  const { t, i18n } = useLingui();
  const { crypto, shell } = usePlatform();
  const vault = useVault();
  const [pending, setPending] = useState<Pending | undefined>();
  const [preview, setPreview] = useState<Preview | undefined>();
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // How many came in, and whether the file held them unencrypted (an encrypted database stays protected).
  const [finished, setFinished] = useState<{ count: number; plain: boolean } | undefined>();
  const [unlockPassword, setUnlockPassword] = useState('');
  // Duplicates are judged against the vault as it is when a result arrives, not when the file was picked.
  const entries = useRef(vault.entries);
  entries.current = vault.entries;

  const adapter = { passkeyImportPkcs8: (key: string) => crypto.passkeyImportPkcs8(key) };
  const labelOf = (id: ImportSourceId) => i18n._(importSource(id).label);

  /** Removes what the vault holds now; answers the message when nothing is left. */
  const review = async (
    source: ImportSourceId,
    result: ImportResult,
    emptyMessage: string,
  ): Promise<string | undefined> => {
    if (result.imported.length === 0) {
      if (emptyMessage) return emptyMessage;
      const n = result.skipped;
      return n > 0
        ? plural(n, {
            one: 'This file held # item, but none matched a supported format.',
            other: 'This file held # items, but none matched a supported format.',
          })
        : t`No importable items were found in this file.`;
    }
    // In slices: thousands of entries on either side would hold the window still.
    const { fresh, duplicates } = await runSliced(dedupeImportSteps(entries.current, result.imported), createSlicer());
    if (fresh.length === 0) return t`Everything in this file is already in your vault, so there is nothing to import.`;
    setPreview({ source, result: { ...result, imported: fresh, byType: countByType(fresh) }, duplicates });
    return undefined;
  };

  const pick = async (source: ImportSourceId, file: File) => {
    setError('');
    setBusy(true);
    try {
      if (file.size > maxFileMb * 1_048_576) {
        const sizeMb = (file.size / 1_048_576).toFixed(1);
        setError(t`This file is too large to import (${sizeMb} MB; max ${ph({ MAX_IMPORT_FILE_MB: maxFileMb })} MB).`);
        return;
      }
      const spec = importSource(source);
      if (spec.needsCredential) {
        setPending({ source, fileB64: encodeBase64(new Uint8Array(await file.arrayBuffer())) });
        return;
      }
      const content = spec.readAs === 'text' ? await file.text() : new Uint8Array(await file.arrayBuffer());
      const result = await FILE_IMPORTERS[source]!(content, adapter);
      const message = await review(source, result, '');
      if (message) setError(message);
    } catch (e) {
      setError(messageOf(e, t`Couldn't read this file.`));
    } finally {
      setBusy(false);
    }
  };

  const openPending = async (password: string, keyFile: File | undefined) => {
    if (!pending) return;
    setError('');
    setBusy(true);
    try {
      if (pending.source === 'corvane') {
        let slot;
        try {
          slot = getPasswordSlot(decodeVaultBlob(decodeBase64(pending.fileB64)));
        } catch {
          slot = null;
        }
        throw new Error(
          slot ? sourceUnavailable('corvane') : t`That doesn't look like a Corvane export (.corvane) file.`,
        );
      }
      const keyfileB64 = keyFile ? encodeBase64(new Uint8Array(await keyFile.arrayBuffer())) : undefined;
      const result = await openKdbxImport(crypto, pending.fileB64, password, keyfileB64);
      const message = await review(pending.source, result, t`No importable items were found in this database.`);
      if (message) setError(message);
      else setPending(undefined);
    } catch (e) {
      setError(messageOf(e, t`Couldn't open this database.`));
    } finally {
      setBusy(false);
    }
  };

  const runImport = async () => {
    if (!preview) return;
    setError('');
    setBusy(true);
    try {
      await vault.importEntries(preview.result.imported);
      setFinished({ count: preview.result.imported.length, plain: !importSource(preview.source).needsCredential });
    } catch (e) {
      setError(messageOf(e, t`Couldn't write to the vault.`));
    } finally {
      setBusy(false);
    }
  };

  const unlock = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || unlockPassword === '') return;
    setError('');
    setBusy(true);
    try {
      await vault.unlock(unlockPassword);
      setUnlockPassword('');
    } catch (failure) {
      setError(messageOf(failure, t`Couldn't unlock the vault.`));
    } finally {
      setBusy(false);
    }
  };

  const closeButton = onClose ? (
    <Button variant="ghost" size="icon" aria-label={t`Close import`} title={t`Close import`} onClick={onClose}>
      <CloseIcon />
    </Button>
  ) : null;
  const errorText = error ? (
    <p role="alert" className="text-sm break-words text-destructive">
      {error}
    </p>
  ) : null;

  if (!vault.ready) return <CentredSpinner />;

  if (finished !== undefined) {
    const imported = finished.count;
    return (
      <Frame>
        <div className="flex flex-col gap-3 rounded-xl border border-border bg-card p-5 text-center">
          <h1 className="text-lg font-semibold">
            {plural(imported, { one: 'Imported # item', other: 'Imported # items' })}
          </h1>
          <p className="text-sm text-muted-foreground">
            {finished.plain
              ? t`They're in your vault now. For your safety, delete the export file you just imported, as it holds your passwords in plain text.`
              : t`They're in your vault now. The file you imported is still protected by its own password.`}
          </p>
          {onClose ? (
            <Button variant="primary" onClick={onClose}>
              {t`Done`}
            </Button>
          ) : null}
        </div>
      </Frame>
    );
  }

  if (!vault.hasVault) {
    const appName = shell.appName;
    return (
      <Frame heading={t`Import data`} subtitle={t`You need a vault before you can import into it`} close={closeButton}>
        <p className="text-sm text-muted-foreground">{t`Set up your ${appName} vault first, then come back to import.`}</p>
        <Button variant="primary" onClick={() => location.assign(location.pathname)}>
          {t`Set up a vault`}
        </Button>
      </Frame>
    );
  }

  if (vault.isLocked)
    return (
      <Frame heading={t`Import data`} subtitle={t`Unlock your vault to import into it`}>
        <form noValidate onSubmit={(e) => void unlock(e)} className="flex flex-col gap-3">
          <PasswordInput
            label={t`Master password`}
            autoFocus
            value={unlockPassword}
            onChange={(e) => setUnlockPassword(e.target.value)}
            error={error || undefined}
          />
          <Button type="submit" variant="primary" disabled={busy || unlockPassword === ''}>
            {busy ? t`Unlocking…` : t`Unlock`}
          </Button>
        </form>
      </Frame>
    );

  if (preview) {
    const label = labelOf(preview.source);
    const count = preview.result.imported.length;
    const duplicates = preview.duplicates;
    const warnings = preview.result.warnings;
    const more = warnings.length - SHOWN_WARNINGS;
    return (
      <Frame heading={t`Import data`} subtitle={t`Review what we found in your ${label} export`} close={closeButton}>
        <div className="flex flex-col gap-2 rounded-xl border border-border bg-card p-4">
          <p className="text-base font-semibold">
            {plural(count, { one: '# item ready to import', other: '# items ready to import' })}
          </p>
          <p className="text-sm text-muted-foreground">{summaryLine(preview.result, t`Nothing to import`)}</p>
          {duplicates > 0 ? (
            <p className="text-sm text-muted-foreground">
              {t`${duplicates} more were already in your vault and will not be added again.`}
            </p>
          ) : null}
        </div>
        {warnings.length ? (
          <ul className="flex list-disc flex-col gap-1 pl-5 text-sm text-muted-foreground">
            {warnings.slice(0, SHOWN_WARNINGS).map((w, i) => (
              <li key={i}>{w}</li>
            ))}
            {more > 0 ? <li>{t`…and ${more} more`}</li> : null}
          </ul>
        ) : null}
        {errorText}
        <div className="flex gap-2">
          <Button
            disabled={busy}
            onClick={() => {
              setPreview(undefined);
              setError('');
            }}
          >
            {t`Choose another file`}
          </Button>
          <Button variant="primary" className="flex-1" disabled={busy} onClick={() => void runImport()}>
            {busy ? (
              <>
                <Spinner />
                {t`Importing…`}
              </>
            ) : (
              plural(count, { one: 'Import # item', other: 'Import # items' })
            )}
          </Button>
        </div>
      </Frame>
    );
  }

  if (pending)
    return (
      <CredentialForm
        source={pending.source}
        providerLabel={labelOf(pending.source)}
        busy={busy}
        error={error}
        onBack={() => {
          setPending(undefined);
          setError('');
        }}
        onSubmit={(password, keyFile) => void openPending(password, keyFile)}
      />
    );

  return (
    <Frame
      heading={t`Import data`}
      subtitle={t`Bring your logins, cards and notes over from another manager`}
      close={closeButton}
    >
      <ul className="flex flex-col gap-2" aria-label={t`Import sources`}>
        {IMPORT_SOURCES.map((source) => {
          const unavailable = sourceUnavailable(source.id);
          return (
            <li key={source.id}>
              <ImportFileRow
                title={i18n._(source.label)}
                subtitle={unavailable ?? i18n._(source.blurb)}
                accept={source.accept}
                disabled={busy || unavailable !== undefined}
                onPick={(file) => void pick(source.id, file)}
              />
            </li>
          );
        })}
      </ul>
      {busy ? (
        <p role="status" className="flex items-center justify-center gap-2 text-sm text-muted-foreground">
          <Spinner />
          {t`Reading file…`}
        </p>
      ) : null}
      {errorText}
      <p className="text-xs text-muted-foreground">
        {t`Files are read on this device only. Nothing is uploaded. Delete the export file once you're done.`}
      </p>
    </Frame>
  );
}

/** Why a source cannot be imported on this desktop, said on its row before any file or password is asked for. */
function sourceUnavailable(source: ImportSourceId): string | undefined {
  // Opening a .corvane needs a portable-vault opener in the crypto member, which this desktop does not have.
  return source === 'corvane' ? t`Opening a .corvane isn't available here.` : undefined;
}

/** "3 Logins · 1 Payment card · 2 passkeys": the counts in the order the importer found the types. */
function summaryLine(result: ImportResult, none: string): string {
  const parts = Object.entries(result.byType).map(([type, n]) => typeCount(type as EntryType, n));
  const passkeys = result.imported.reduce((n, e) => n + (e.type === 'login' ? (e.passkeys?.length ?? 0) : 0), 0);
  if (passkeys) parts.push(plural(passkeys, { one: '# passkey', other: '# passkeys' }));
  return parts.length ? parts.join(' · ') : none;
}

function typeCount(type: EntryType, n: number): string {
  switch (type) {
    case 'card':
      return plural(n, { one: '# Payment card', other: '# Payment cards' });
    case 'note':
      return plural(n, { one: '# Secure note', other: '# Secure notes' });
    case 'ssh-key':
      return plural(n, { one: '# SSH key', other: '# SSH keys' });
    default:
      return plural(n, { one: '# Login', other: '# Logins' });
  }
}

function Frame({
  heading,
  subtitle,
  close,
  children,
}: {
  heading?: string;
  subtitle?: string;
  close?: ReactNode;
  children: ReactNode;
}) {
  return (
    <main className="flex min-h-screen justify-center overflow-y-auto bg-background p-4 text-foreground sm:p-6">
      <div className="flex w-full max-w-lg flex-col gap-4">
        {heading ? (
          <header className="flex items-start gap-2">
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <h1 className="text-xl font-semibold">{heading}</h1>
              {subtitle ? <p className="text-sm text-muted-foreground">{subtitle}</p> : null}
            </div>
            {close}
          </header>
        ) : null}
        {children}
      </div>
    </main>
  );
}

function CredentialForm({
  source,
  providerLabel,
  busy,
  error,
  onBack,
  onSubmit,
}: {
  source: ImportSourceId;
  providerLabel: string;
  busy: boolean;
  error: string;
  onBack(): void;
  onSubmit(password: string, keyFile: File | undefined): void;
}) {
  const { t } = useLingui();
  const [password, setPassword] = useState('');
  const [keyFile, setKeyFile] = useState<File | undefined>();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy || (password === '' && !keyFile)) return;
    onSubmit(password, keyFile);
  };
  return (
    <Frame heading={t`Import data`} subtitle={t`Enter the password for your ${providerLabel} database`}>
      <form noValidate onSubmit={submit} className="flex flex-col gap-3">
        <PasswordInput
          label={source === 'corvane' ? t`Password for the file` : t`KeePass master password`}
          autoFocus
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          error={error || undefined}
        />
        {source === 'keepass-kdbx' ? (
          <ImportFileRow
            title={keyFile ? keyFile.name : t`Key file (optional)`}
            accept=""
            disabled={busy}
            onPick={setKeyFile}
          />
        ) : null}
        <div className="flex gap-2">
          <Button disabled={busy} onClick={onBack}>
            {t`Back`}
          </Button>
          <Button type="submit" variant="primary" className="flex-1" disabled={busy || (password === '' && !keyFile)}>
            {busy ? (
              <>
                <Spinner />
                {t`Opening…`}
              </>
            ) : (
              t`Open database`
            )}
          </Button>
        </div>
      </form>
    </Frame>
  );
}
