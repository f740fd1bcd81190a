// The "Cloud backups" section of the settings' Backups tab: the active vault's targets with their state, the
// provider presets and forms, frequencies, removal, the manual run and the start-at-login suggestion.
import { useLingui } from '@lingui/react/macro';
import { useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { CloseIcon, UploadIcon } from '../../components/icons';
import { AdvancedToggle } from '../../components/form/advanced-toggle';
import { OutlinedSelect } from '../../components/form/outlined-select';
import { OutlinedTextField } from '../../components/form/outlined-text-field';
import { Spinner } from '../../components/Spinner';
import { usePrefs } from '../../session/PrefsProvider';
import { Modal } from '../../session/Modal';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';
import { isOAuthConfigured } from './clients';
import { checkForm, formForPreset, formForTarget, formInput, KEEP_CHOICES, type BackupForm } from './form';
import { orderedProviders, presetById, presetName, type BackupProviderPreset } from './providers';
import { backupBackoffMs } from './runs';
import type { BackupFrequency, BackupTarget } from './targets';
import { FOREIGN_CREDS, useBackupTargets, type BackupTargetsValue } from './use-backup-targets';
import { useAutostart } from '../../components/use-autostart';

type Dialog = { mode: 'closed' } | { mode: 'grid' } | { mode: 'form'; form: BackupForm };

export function BackupsSection() {
  const { t } = useLingui();
  const backups = useBackupTargets();
  const registry = useVaultRegistry();
  const [dialog, setDialog] = useState<Dialog>({ mode: 'closed' });
  const [manual, setManual] = useState(false);
  const { targets } = backups;
  const close = () => setDialog({ mode: 'closed' });

  const runAll = async () => {
    setManual(true);
    try {
      await backups.backupNow();
    } catch {
      // Each target's row shows its own failure.
    } finally {
      setManual(false);
    }
  };

  const shown = targets?.filter((x) => presetById(x.providerId) !== undefined);
  const running = backups.runningIds.length;

  return (
    <section aria-label={t`Cloud backups`} className="rounded-xl border border-border bg-card">
      <header className="flex items-center gap-2 border-b border-border px-4 py-3">
        <span className="text-muted-foreground">
          <UploadIcon />
        </span>
        <h2 className="text-sm font-semibold text-foreground">{t`Cloud backups`}</h2>
      </header>
      <div className="flex flex-col gap-4 p-4">
        {registry.vaults.length > 1 ? (
          <p className="text-xs text-muted-foreground">{t`These destinations belong to the vault you're in. Every vault keeps its own targets and its own backup folder.`}</p>
        ) : null}
        <AutostartPrompt targets={targets} />
        {backups.noStore ? (
          <p className="text-xs text-muted-foreground">{t`Backups on this computer run when you unlock a vault, because this session has no keyring to keep the connection details in. Starting GNOME Keyring or KWallet, or turning on KeePassXC's Secret Service integration, lets them run on schedule instead.`}</p>
        ) : null}
        {shown === undefined ? null : shown.length === 0 ? (
          <>
            <p className="text-sm text-muted-foreground">{t`Choose where to store encrypted backups. Corvane only ever uploads ciphertext, so your provider can't read anything in your vault. Add as many as you like.`}</p>
            <ProviderGrid onPick={(preset) => setDialog({ mode: 'form', form: formForPreset(preset) })} />
          </>
        ) : (
          <>
            <ul className="flex flex-col divide-y divide-border">
              {shown.map((target) => (
                <BackupTargetRow
                  key={target.id}
                  target={target}
                  backups={backups}
                  manual={manual}
                  onEdit={() => {
                    const preset = presetById(target.providerId);
                    if (preset) setDialog({ mode: 'form', form: formForTarget(target, preset) });
                  }}
                />
              ))}
            </ul>
            <div className="flex flex-wrap items-center gap-2">
              <Button onClick={() => setDialog({ mode: 'grid' })}>{t`Add another target`}</Button>
              <Button variant="primary" disabled={manual} onClick={() => void runAll()}>
                {manual ? <Spinner /> : null}
                {t`Back up now`}
              </Button>
              {manual && running > 0 ? (
                <span role="status" className="text-xs text-muted-foreground">{t`Backing up ${running}…`}</span>
              ) : null}
            </div>
            <p className="text-xs text-muted-foreground">{t`Backups are best-effort, not a fixed time. Each target backs up at most as often as you pick, the next time you unlock Corvane after one is due, so real frequency depends on how often you open it on this device. Unchanged vaults are skipped.`}</p>
          </>
        )}
      </div>
      <Modal open={dialog.mode !== 'closed'} onClose={close} className="max-w-lg">
        {dialog.mode === 'grid' ? (
          <div className="flex flex-col gap-4 p-4">
            <DialogHeader title={t`Add a backup target`} onClose={close} />
            <ProviderGrid onPick={(preset) => setDialog({ mode: 'form', form: formForPreset(preset) })} />
          </div>
        ) : dialog.mode === 'form' ? (
          <TargetForm
            initial={dialog.form}
            editing={targets?.find((x) => x.id === dialog.form.editingId)}
            backups={backups}
            onClose={close}
          />
        ) : null}
      </Modal>
    </section>
  );
}

function AutostartPrompt({ targets }: { targets: BackupTarget[] | undefined }) {
  const { t } = useLingui();
  const autostart = useAutostart();
  const { prefs, loaded, update } = usePrefs();
  const scheduled = targets?.some((x) => x.frequency !== 'off') ?? false;
  if (!autostart.available || autostart.enabled !== false || !loaded || prefs.autostartPromptDismissed || !scheduled)
    return null;
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-border bg-muted/40 p-3">
      <p className="text-sm text-foreground">{t`Scheduled backups only run while Corvane is running. Start it at login and they happen on their own, from the menu bar, without you opening the app.`}</p>
      <div className="flex gap-2">
        <Button size="sm" variant="primary" onClick={() => void autostart.setEnabled(true)}>
          {t`Start at login`}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void update('autostartPromptDismissed', true)}>
          {t`Not now`}
        </Button>
      </div>
      {autostart.error ? (
        <p role="alert" className="text-xs text-destructive">
          {autostart.error}
        </p>
      ) : null}
    </div>
  );
}

/** White on a dark accent, near-black on a light one: whichever reads better against the brand colour. */
export function badgeTextOn(accent: string): string {
  const hex = /^#([0-9a-f]{6})$/i.exec(accent)?.[1];
  if (!hex) return '#fff';
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  const lum = 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
  // Contrast with white (1.05 / (lum + 0.05)) against that with #111 ((lum + 0.05) / 0.0556).
  return 1.05 / (lum + 0.05) >= (lum + 0.05) / 0.0556 ? '#fff' : '#111';
}

function ProviderBadge({ preset }: { preset: BackupProviderPreset }) {
  return (
    <span
      aria-hidden="true"
      className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-xs font-bold"
      style={{ backgroundColor: preset.accent, color: badgeTextOn(preset.accent) }}
    >
      {preset.badge}
    </span>
  );
}

function ProviderGrid({ onPick }: { onPick: (preset: BackupProviderPreset) => void }) {
  const { i18n } = useLingui();
  const presets = orderedProviders((p) => presetName(i18n, p), i18n.locale);
  return (
    <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
      {presets.map((preset) => (
        <button
          key={preset.id}
          type="button"
          onClick={() => onPick(preset)}
          className="flex items-center gap-3 rounded-lg border border-border p-3 text-left transition-colors hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
        >
          <ProviderBadge preset={preset} />
          <span className="flex min-w-0 flex-col">
            <span className="text-sm font-medium text-foreground">{presetName(i18n, preset)}</span>
            <span className="text-xs text-muted-foreground">{i18n._(preset.blurb)}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

function DialogHeader({ title, onClose, children }: { title: string; onClose: () => void; children?: ReactNode }) {
  const { t } = useLingui();
  return (
    <div className="flex items-start gap-3">
      {children}
      <h3 className="min-w-0 flex-1 text-base font-semibold text-foreground">{title}</h3>
      <Button variant="ghost" size="icon" aria-label={t`Close`} onClick={onClose}>
        <CloseIcon />
      </Button>
    </div>
  );
}

function TargetForm({
  initial,
  editing,
  backups,
  onClose,
}: {
  initial: BackupForm;
  editing: BackupTarget | undefined;
  backups: BackupTargetsValue;
  onClose: () => void;
}) {
  const { t, i18n } = useLingui();
  const [form, setForm] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [oauthBusy, setOauthBusy] = useState(false);
  const [oauthError, setOauthError] = useState('');
  const preset = presetById(form.providerId)!;
  const name = presetName(i18n, preset);
  const set =
    <K extends keyof BackupForm>(key: K) =>
    (value: BackupForm[K]) =>
      setForm((f) => ({ ...f, [key]: value }));
  const text = (key: keyof BackupForm) => ({
    value: form[key] as string,
    onChange: (e: { currentTarget: HTMLInputElement }) => set(key)(e.currentTarget.value as never),
  });
  const check = checkForm(form, editing, saving);

  const header = (
    <div className="flex flex-col gap-1">
      <DialogHeader title={name} onClose={onClose}>
        <ProviderBadge preset={preset} />
      </DialogHeader>
      <p className="text-xs text-muted-foreground">{i18n._(preset.blurb)}</p>
    </div>
  );

  if (form.kind === 'oauth') {
    const connect = async () => {
      setOauthBusy(true);
      setOauthError('');
      try {
        await backups.connectOAuth(preset.id);
        onClose();
      } catch (e) {
        setOauthError(e instanceof Error ? e.message : String(e));
      } finally {
        setOauthBusy(false);
      }
    };
    return (
      <div className="flex flex-col gap-4 p-4">
        {header}
        <div className="flex flex-col gap-3 rounded-lg border border-border p-3">
          {backups.oauthAvailable ? (
            <>
              <p className="text-sm">{t`Sign in and Corvane stores encrypted backups in its own ${name} app folder. Only ciphertext is uploaded, so ${name} can't read anything in your vault.`}</p>
              <Button variant="primary" disabled={oauthBusy} onClick={() => void connect()}>
                {oauthBusy ? t`Connecting…` : t`Connect ${name}`}
              </Button>
              {oauthError ? <p className="text-xs text-destructive">{oauthError}</p> : null}
            </>
          ) : (
            <>
              <p className="text-sm">{t`One-click sign-in for ${name} comes in a future update. For now, pick a provider under Bring your own storage.`}</p>
              <Button disabled>{t`Coming soon`}</Button>
            </>
          )}
        </div>
      </div>
    );
  }

  const save = async () => {
    setSaving(true);
    try {
      const input = formInput(form);
      if (form.editingId) await backups.updateTarget(form.editingId, input);
      else await backups.addTarget(input);
      onClose();
    } catch {
      setSaving(false);
    }
  };

  const s3 = form.kind === 's3';
  const hint = preset.hint
    ? i18n._(preset.hint)
    : s3
      ? t`Create an access key with read and write access to a bucket, then paste it below. For the bucket you can paste its full URL (https://host/bucket).`
      : t`Enter your WebDAV address and an app password for your account.`;

  return (
    <form
      className="flex flex-col gap-4 p-4"
      onSubmit={(e) => {
        e.preventDefault();
        if (check.canSave) void save();
      }}
    >
      {header}
      <p className="text-sm text-muted-foreground">{hint}</p>
      <p className="text-xs text-muted-foreground">
        {s3
          ? t`Corvane only needs to upload and list. Restricting the key to this one bucket, and leaving out delete, limits what it can do if it is ever stolen.`
          : t`An app password reaches every file in the account, not just this folder, and cannot be narrowed. For a backup that holds your whole vault history, a separate account used only for backups is worth the two minutes.`}
      </p>
      {s3 ? (
        <>
          <OutlinedTextField label={t`Bucket`} autoComplete="off" {...text('bucket')} />
          <OutlinedTextField label={t`Access key ID`} autoComplete="off" {...text('accessKeyId')} />
          <OutlinedTextField
            label={t`Secret access key`}
            type="password"
            autoComplete="off"
            {...text('secretAccessKey')}
          />
        </>
      ) : (
        <>
          <OutlinedTextField
            label={preset.serverLabel ? i18n._(preset.serverLabel) : t`Server URL`}
            autoComplete="off"
            {...text('serverUrl')}
          />
          <OutlinedTextField label={t`Username`} autoComplete="off" {...text('username')} />
          <OutlinedTextField label={t`Password`} type="password" autoComplete="off" {...text('password')} />
        </>
      )}
      {editing ? (
        <p className="text-xs text-muted-foreground">
          {check.secretsRequired
            ? t`This target now points at another server. Enter its credentials again: saved ones never follow a changed address.`
            : t`Leave the credential fields blank to keep the ones you saved.`}
        </p>
      ) : null}
      {check.insecureAddress ? (
        <p role="alert" className="text-xs text-destructive">
          {t`Use an https: address. Plain http: is only allowed for this computer.`}
        </p>
      ) : null}
      <AdvancedToggle open={form.advancedOpen} onOpenChange={set('advancedOpen')}>
        {s3 ? (
          <>
            <OutlinedTextField label={t`Endpoint`} autoComplete="off" {...text('endpoint')} />
            <OutlinedTextField label={t`Region`} autoComplete="off" {...text('region')} />
            <OutlinedTextField label={t`Path prefix (optional)`} autoComplete="off" {...text('prefix')} />
          </>
        ) : (
          <OutlinedTextField label={t`Backup folder (optional)`} autoComplete="off" {...text('path')} />
        )}
        <OutlinedSelect
          label={t`Backups to keep`}
          value={String(form.keep)}
          onChange={(e) => set('keep')(Number(e.currentTarget.value))}
        >
          {KEEP_CHOICES.map((n) => (
            <option key={n} value={String(n)}>
              {n === 0 ? t`Keep everything` : t`Last ${n}`}
            </option>
          ))}
        </OutlinedSelect>
        {form.keep === 0 ? (
          <p className="text-xs text-muted-foreground">{t`Corvane will never delete anything here, so this can use a credential that isn't allowed to. One that's stolen then can't destroy your backup history.`}</p>
        ) : null}
      </AdvancedToggle>
      <div className="flex justify-end gap-2">
        <Button onClick={onClose}>{t`Cancel`}</Button>
        <Button type="submit" variant="primary" disabled={!check.canSave}>
          {t`Save`}
        </Button>
      </div>
    </form>
  );
}

/** Whole minutes (at least 1) below an hour, whole hours below a day, else whole days. */
export function relativeParts(ms: number): [number, Intl.RelativeTimeFormatUnit] {
  if (ms < 3_600_000) return [Math.max(1, Math.round(ms / 60_000)), 'minute'];
  if (ms < 86_400_000) return [Math.round(ms / 3_600_000), 'hour'];
  return [Math.round(ms / 86_400_000), 'day'];
}

function BackupTargetRow({
  target,
  backups,
  manual,
  onEdit,
}: {
  target: BackupTarget;
  backups: BackupTargetsValue;
  manual: boolean;
  onEdit: () => void;
}) {
  const { t, i18n } = useLingui();
  const preset = presetById(target.providerId)!;
  const name = presetName(i18n, preset);
  const now = Date.now();

  let status: ReactNode;
  if (manual && backups.runningIds.includes(target.id)) {
    status = <p className="text-xs text-muted-foreground">{t`Backing up…`}</p>;
  } else if (target.lastError !== undefined) {
    const error = target.lastError;
    const rest =
      target.frequency !== 'off' && target.failedAt !== undefined && target.failures !== undefined
        ? target.failedAt + backupBackoffMs(target.failures, target.frequency) - now
        : 0;
    let next = '';
    if (rest > 0) {
      const [n, unit] = relativeParts(rest);
      next = new Intl.RelativeTimeFormat(i18n.locale, { numeric: 'always' }).format(n, unit);
    }
    status = (
      <>
        <p className="text-xs break-words text-destructive">
          {error === FOREIGN_CREDS
            ? t`Its credentials were entered in another vault, so this one cannot open them. Edit the target and enter them again to back up now.`
            : t`Failed: ${error}`}
        </p>
        {next ? <p className="text-xs text-muted-foreground">{t`Next attempt ${next}`}</p> : null}
      </>
    );
  } else if (target.lastBackupAt !== undefined) {
    const when = new Intl.DateTimeFormat(i18n.locale, { dateStyle: 'medium', timeStyle: 'short' }).format(
      target.lastBackupAt,
    );
    status = <p className="text-xs text-muted-foreground">{t`Last backed up ${when}`}</p>;
  } else {
    const place =
      target.provider === 's3'
        ? target.bucket
        : target.provider === 'webdav'
          ? target.serverUrl
          : (target.path ?? name);
    status = <p className="text-xs text-muted-foreground">{place ? place : t`Not backed up yet`}</p>;
  }
  const folder = backups.folderFor(target);

  const frequencies: [BackupFrequency, string][] = [
    ['off', t`Off`],
    ['daily', t`Daily`],
    ['weekly', t`Weekly`],
    ['monthly', t`Monthly`],
  ];

  return (
    <li aria-label={name} className="flex flex-col gap-2 py-3">
      <div className="flex items-start gap-3">
        <ProviderBadge preset={preset} />
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <span className="text-sm font-medium text-foreground">{name}</span>
          {status}
          {backups.multiVault ? (
            <p className="text-xs text-muted-foreground">{t`This vault's folder: ${folder}`}</p>
          ) : null}
          {backups.unattended || backups.noStore ? (
            <p className="text-xs text-muted-foreground">
              {backups.runsWhileLocked(target) ? t`Backs up on schedule` : t`Backs up when you unlock this vault`}
            </p>
          ) : null}
        </div>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <OutlinedSelect
          label={t`Frequency`}
          className="w-36"
          value={target.frequency}
          onChange={(e) => void backups.setFrequency(target.id, e.currentTarget.value as BackupFrequency)}
        >
          {frequencies.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </OutlinedSelect>
        {isOAuthConfigured(target.providerId) ? (
          <Button
            size="sm"
            onClick={() => void backups.connectOAuth(target.providerId, { targetId: target.id }).catch(() => {})}
          >
            {t`Reconnect`}
          </Button>
        ) : (
          <Button size="sm" onClick={onEdit}>
            {t`Edit`}
          </Button>
        )}
        <Button size="sm" variant="destructiveOutline" onClick={() => void backups.removeTarget(target.id)}>
          {t`Remove`}
        </Button>
      </div>
    </li>
  );
}
