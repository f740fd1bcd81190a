// The type-specific fields of the detail screen, in their order, with masks, reveal toggles and copy names.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useState } from 'react';
import { joinClassNames } from '../../components/classNames';
import { formatDateTimeSeconds } from '../../components/dates';
import { ChevronDownIcon, GlobeIcon, HistoryIcon, KeyIcon } from '../../components/icons';
import { CopyButton, FieldRow, RevealButton, type CopyTarget, type RevealToggle } from '../../components/field-row';
import { TotpCodeView } from '../../components/otp/totp-code-view';
import { maskCardNumber, maskEachCharacter, maskPrivateKey, maskSecret } from '../../core/entries/masks';
import { sshFingerprint } from '../../core/ssh/public-key';
import type { CardEntry, LoginEntry, NoteEntry, SshKeyEntry } from '../../core/vault';

/** The screen's reveal flags: one per masked value, all off when the screen opens. */
export type Reveal = (key: string, showLabel: string, hideLabel: string) => RevealToggle;

interface FieldsProps<E> {
  entry: E;
  target: CopyTarget;
  reveal: Reveal;
}

const orDash = (value: string | undefined) => (value ? value : '-');
const copyOf = (name: string, value: string | undefined) => (value ? { name, value } : undefined);

function Notes({ notes, label }: { notes: string | undefined; label: string }) {
  if (!notes) return null;
  return <FieldRow label={label}>{<span className="whitespace-pre-wrap">{notes}</span>}</FieldRow>;
}

export function LoginFields({ entry, target, reveal }: FieldsProps<LoginEntry>) {
  const { t } = useLingui();
  const password = reveal('password', t`Show password`, t`Hide password`);
  const single = entry.urls.length === 1;
  return (
    <>
      {entry.urls.map((url, i) => (
        <FieldRow
          key={i}
          label={t`Website`}
          icon={<GlobeIcon className="h-3.5 w-3.5" />}
          copy={copyOf(single ? 'website' : `website-${i}`, url)}
          target={target}
        >
          {orDash(url)}
        </FieldRow>
      ))}
      <FieldRow label={t`Username`} copy={copyOf('username', entry.username)} target={target}>
        {orDash(entry.username)}
      </FieldRow>
      <FieldRow label={t`Password`} mono reveal={password} copy={copyOf('password', entry.password)} target={target}>
        {password.shown ? orDash(entry.password) : entry.password ? maskSecret(entry.password) : '-'}
      </FieldRow>
      {entry.passwordChangelog?.length ? (
        <PasswordHistory changelog={entry.passwordChangelog} target={target} reveal={reveal} />
      ) : null}
      {entry.totp?.trim() ? <TotpCodeView totp={entry.totp} target={target} /> : null}
      {entry.passkeys?.length ? (
        <div className="px-4 py-2.5">
          <div className="text-xs text-muted-foreground">{t`Passkeys`}</div>
          <ul className="mt-1 flex flex-wrap gap-1.5">
            {entry.passkeys.map((passkey, i) => (
              <li
                key={i}
                title={t`This login has a passkey`}
                className="inline-flex items-center gap-1 rounded-full border border-border bg-muted px-2 py-0.5 text-xs text-foreground"
              >
                <KeyIcon className="h-3 w-3" />
                {passkey.userName || passkey.userDisplayName || passkey.rpId}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      <Notes notes={entry.notes} label={t`Notes`} />
    </>
  );
}

function PasswordHistory({
  changelog,
  target,
  reveal,
}: {
  changelog: NonNullable<LoginEntry['passwordChangelog']>;
  target: CopyTarget;
  reveal: Reveal;
}) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  // Newest first; each line keeps its stored position as its copy name.
  const lines = changelog.map((item, index) => ({ ...item, index })).sort((a, b) => b.changedAt - a.changedAt);
  return (
    <div className="px-4 py-2">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex items-center gap-1.5 text-xs text-muted-foreground hover:text-foreground"
      >
        <HistoryIcon className="h-3.5 w-3.5" />
        {t`Password changed ${formatDateTimeSeconds(lines[0]!.changedAt)}`}
        <ChevronDownIcon className={joinClassNames('h-3.5 w-3.5 transition-transform', open && 'rotate-180')} />
      </button>
      {open ? (
        <ul className="mt-1.5 flex flex-col gap-1">
          {lines.map((line) => {
            const toggle = reveal(`changelog-${line.index}`, t`Show previous password`, t`Hide previous password`);
            return (
              <li key={line.index} className="flex items-center gap-2 rounded-md bg-muted/50 px-2 py-1">
                <div className="min-w-0 flex-1">
                  <div className="font-mono text-sm break-all text-foreground">
                    {toggle.shown ? line.value : maskSecret(line.value)}
                  </div>
                  <div className="text-xs text-muted-foreground">{t`Replaced ${formatDateTimeSeconds(line.changedAt)}`}</div>
                </div>
                <RevealButton {...toggle} />
                <CopyButton
                  label={t`Copy previous password`}
                  name={`password-changelog-${line.index}`}
                  value={line.value}
                  target={target}
                />
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}

export function CardFields({ entry, target, reveal }: FieldsProps<CardEntry>) {
  const { t } = useLingui();
  const number = reveal('card-number', t`Show card number`, t`Hide card number`);
  const cvv = reveal('cvv', t`Show CVV`, t`Hide CVV`);
  const expiry = [entry.expMonth, entry.expYear].filter((part) => part !== '').join(' / ');
  return (
    <>
      <FieldRow label={t`Cardholder name`} copy={copyOf('cardholder name', entry.cardholderName)} target={target}>
        {orDash(entry.cardholderName)}
      </FieldRow>
      <FieldRow
        label={t`Card number`}
        mono
        reveal={entry.number ? number : undefined}
        copy={copyOf('card number', entry.number)}
        target={target}
      >
        {!entry.number ? '-' : number.shown ? entry.number : maskCardNumber(entry.number)}
      </FieldRow>
      <FieldRow label={t`Expires`} copy={copyOf('expiry', expiry)} target={target}>
        {orDash(expiry)}
      </FieldRow>
      <FieldRow
        label={t`CVV`}
        mono
        reveal={entry.cvv ? cvv : undefined}
        copy={copyOf('CVV', entry.cvv)}
        target={target}
      >
        {!entry.cvv ? '-' : cvv.shown ? entry.cvv : maskEachCharacter(entry.cvv)}
      </FieldRow>
      <Notes notes={entry.notes} label={t`Notes`} />
    </>
  );
}

export function NoteFields({ entry }: { entry: NoteEntry }) {
  const { t } = useLingui();
  return (
    <FieldRow label={t`Content`}>
      <span className="whitespace-pre-wrap">{orDash(entry.notes)}</span>
    </FieldRow>
  );
}

/** The fingerprint of the current public key; a result for an earlier key is dropped. */
function useSshFingerprint(publicKey: string): string | undefined {
  const [result, setResult] = useState<{ key: string; fingerprint: string | undefined }>();
  useEffect(() => {
    let current = true;
    void sshFingerprint(publicKey).then(
      (fingerprint) => {
        if (current) setResult({ key: publicKey, fingerprint });
      },
      () => {
        if (current) setResult({ key: publicKey, fingerprint: undefined });
      },
    );
    return () => {
      current = false;
    };
  }, [publicKey]);
  return result?.key === publicKey ? result.fingerprint : undefined;
}

export function SshKeyFields({ entry, target, reveal }: FieldsProps<SshKeyEntry>) {
  const { t } = useLingui();
  const fingerprint = useSshFingerprint(entry.publicKey);
  const privateKey = reveal('private-key', t`Show private key`, t`Hide private key`);
  const passphrase = reveal('passphrase', t`Show passphrase`, t`Hide passphrase`);
  return (
    <>
      {fingerprint ? (
        <FieldRow label={t`Fingerprint`} mono copy={{ name: 'fingerprint', value: fingerprint }} target={target}>
          <span className="break-all">{fingerprint}</span>
        </FieldRow>
      ) : null}
      {entry.publicKey ? (
        <FieldRow
          label={t`Public key`}
          preformatted
          copy={{ name: 'public key', value: entry.publicKey }}
          target={target}
        >
          {entry.publicKey}
        </FieldRow>
      ) : null}
      <FieldRow
        label={t`Private key`}
        preformatted={entry.privateKey !== ''}
        reveal={entry.privateKey ? privateKey : undefined}
        copy={copyOf('private key', entry.privateKey)}
        target={target}
      >
        {!entry.privateKey ? '-' : privateKey.shown ? entry.privateKey : maskPrivateKey()}
      </FieldRow>
      {entry.passphrase ? (
        <FieldRow
          label={t`Passphrase`}
          mono
          reveal={passphrase}
          copy={{ name: 'passphrase', value: entry.passphrase }}
          target={target}
        >
          {passphrase.shown ? entry.passphrase : maskSecret(entry.passphrase)}
        </FieldRow>
      ) : null}
      <Notes notes={entry.notes} label={t`Notes`} />
    </>
  );
}
