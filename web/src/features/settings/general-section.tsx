import { useLingui } from '@lingui/react/macro';
import { useEffect, useState } from 'react';
import { OutlinedSelect } from '../../components/form/outlined-select';
import { OutlinedTextField } from '../../components/form/outlined-text-field';
import { LockIcon, SettingsIcon, ShieldIcon, CopyIcon } from '../../components/icons';
import { sharedMessages } from '../../i18n/shared-messages';
import { useAutostart } from '../../components/use-autostart';
import { usePlatform } from '../../platform/PlatformProvider';
import { usePrefs } from '../../session/PrefsProvider';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';
import { RowNote, SectionCard, SettingRow, Toggle } from '../../components/settings-rows';

/** The keep-unlocked hook of other targets counts minutes, with -1 for "never" and 0 for "at once". */
export function keepUnlockedMinutes(autoLockMinutes: number): number {
  if (autoLockMinutes < 0) return 0;
  return autoLockMinutes === 0 ? -1 : autoLockMinutes;
}

export function GeneralSection() {
  const { t, i18n } = useLingui();
  const { prefs, loaded, update } = usePrefs();
  const platform = usePlatform();
  const setKeepUnlocked = platform.autofill.setKeepUnlocked as ((minutes: number) => Promise<void>) | undefined;
  const autoLock = prefs.autoLockMinutes;

  useEffect(() => {
    if (!loaded || !setKeepUnlocked) return;
    setKeepUnlocked(keepUnlockedMinutes(autoLock)).catch(() => {});
  }, [loaded, autoLock, setKeepUnlocked]);

  if (!loaded) return null;

  const autoLockChoices: [number, string][] = [
    [-1, t`Immediate`],
    [5, t`5 minutes`],
    [15, t`15 minutes`],
    [30, t`30 minutes`],
    [60, t`1 hour`],
    [0, t`Never`],
  ];
  const clipboardChoices: [number, string][] = [
    [30, t`30 seconds`],
    [60, t`1 minute`],
    [120, t`2 minutes`],
    [300, t`5 minutes`],
  ];

  return (
    <SectionCard icon={<SettingsIcon />} title={i18n._(sharedMessages.general)}>
      <VaultNameRow />
      <SettingRow
        icon={<LockIcon />}
        title={t`Auto-lock timeout`}
        subtitle={
          setKeepUnlocked
            ? t`Lock the vault and require autofill auth after inactivity`
            : t`Lock vault after inactivity`
        }
        control={
          <NumberSelect
            label={t`Timeout`}
            value={autoLock}
            choices={autoLockChoices}
            onChange={(minutes) => void update('autoLockMinutes', minutes)}
          />
        }
      />
      {platform.shell.autostart ? <StartAtLoginRow /> : null}
      <SettingRow
        icon={<CopyIcon />}
        title={t`Clipboard auto-clear`}
        subtitle={t`Wipe copied passwords after`}
        control={
          <NumberSelect
            label={t`Clear after`}
            value={prefs.clipboardClearSeconds}
            choices={clipboardChoices}
            onChange={(seconds) => void update('clipboardClearSeconds', seconds)}
          />
        }
      />
      <SettingRow
        icon={<ShieldIcon />}
        title={t`Check passwords for breaches`}
        subtitle={t`Sends the first five characters of each saved password's SHA-1 digest to the breach-check range service (k-anonymity), never the password itself.`}
        control={
          <Toggle
            label={t`Toggle breach checks`}
            checked={prefs.breachCheckEnabled}
            onChange={(on) => void update('breachCheckEnabled', on)}
          />
        }
      />
    </SectionCard>
  );
}

function NumberSelect({
  label,
  value,
  choices,
  onChange,
}: {
  label: string;
  value: number;
  choices: [number, string][];
  onChange: (value: number) => void;
}) {
  return (
    <OutlinedSelect
      label={label}
      className="w-40"
      value={String(value)}
      onChange={(e) => onChange(Number(e.currentTarget.value))}
    >
      {choices.map(([n, text]) => (
        <option key={n} value={String(n)}>
          {text}
        </option>
      ))}
    </OutlinedSelect>
  );
}

function VaultNameRow() {
  const { t } = useLingui();
  const { vaults, activeId, rename } = useVaultRegistry();
  const stored = vaults.find((v) => v.id === activeId)?.label;
  const [text, setText] = useState(stored ?? '');

  useEffect(() => {
    setText(stored ?? '');
  }, [stored]);

  if (stored === undefined) return null;
  const commit = () => {
    const next = text.trim();
    if (next !== stored) rename(next).catch((e: unknown) => console.warn('[settings] vault name not saved:', e));
  };
  return (
    <OutlinedTextField
      label={t`Vault name`}
      value={text}
      autoComplete="off"
      onChange={(e) => setText(e.currentTarget.value)}
      onBlur={commit}
    />
  );
}

function StartAtLoginRow() {
  const { t } = useLingui();
  const autostart = useAutostart();

  return (
    <SettingRow
      icon={<SettingsIcon />}
      title={t`Start Corvane at login`}
      subtitle={t`Runs quietly in the menu bar so scheduled backups happen without you opening the app.`}
      control={
        <Toggle
          label={t`Toggle start at login`}
          checked={autostart.enabled === true}
          disabled={autostart.enabled === null}
          onChange={(on) => void autostart.setEnabled(on)}
        />
      }
    >
      <RowNote tone="error">{autostart.error ?? ''}</RowNote>
    </SettingRow>
  );
}
