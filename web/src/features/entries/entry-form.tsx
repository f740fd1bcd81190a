// The create and edit screens' form frame: the type's fields, tags and custom fields, validation and the footer.
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { joinClassNames } from '../../components/classNames';
import { formatDate } from '../../components/dates';
import { describeError } from '../../components/describeError';
import { AdvancedToggle } from '../../components/form/advanced-toggle';
import { OutlinedSelect } from '../../components/form/outlined-select';
import { OutlinedTextArea } from '../../components/form/outlined-text-area';
import { OutlinedTextField } from '../../components/form/outlined-text-field';
import {
  EyeIcon,
  EyeOffIcon,
  KeyIcon,
  MailIcon,
  PlusIcon,
  ScanIcon,
  TrashIcon,
  WandIcon,
} from '../../components/icons';
import { Spinner } from '../../components/Spinner';
import { ToggleSwitch } from '../../components/toggle-switch';
import { classifyOtpText } from '../../core/otp/totp';
import {
  customFieldRows,
  customFieldsFromRows,
  unnamedCustomFieldRows,
  type CustomFieldRow,
} from '../../core/entries/custom-fields';
import { CustomFieldsEditor } from '../../components/custom-fields/custom-fields-editor';
import { TagEditor } from '../../components/tags/tag-editor';
import { generateSecret } from '../../core/generator/generator';
import { collectTags, normalizeTags, type EntryType, type PlainEntry } from '../../core/vault';
import type { BreachRecord } from './breach';
import { PasswordStrengthMeter } from '../../components/strength/PasswordStrengthMeter';
import { usePlatform } from '../../platform/PlatformProvider';
import { usePrefs } from '../../session/PrefsProvider';
import { aliasErrorText, useAliasProvider } from '../aliases';
import { checkCardCvv, checkCardMonth, checkCardNumber, checkCardYear } from '../../core/cards/card-checks';
import { useVaultState } from '../../session/VaultProvider';
import { GeneratorDialog } from '../generator';
import {
  formModeOf,
  formOf,
  type CardForm,
  type LoginForm,
  type NoteForm,
  type SshKeyForm,
  type SubdomainMatch,
  type TypeForm,
} from './entry-form-modes';
import { entryMode } from '../../components/entries/entry-modes';

export interface EntryFormProps {
  type: EntryType;
  defaultUrl: string;
  /** The entry being edited. */
  initialEntry?: PlainEntry | undefined;
  /** Starting values of a new entry, such as one handed over by another screen. */
  draft?: PlainEntry | undefined;
  initialBreach?: BreachRecord | undefined;
  submitLabel?: string | undefined;
  /** Leaves without saving (Cancel, Escape). */
  onBack: () => void;
  onSave: (entry: PlainEntry) => Promise<void>;
  /** Leaves after a save; onBack when not given. */
  onSaved?: (() => void) | undefined;
  /** Told whether the form differs from what it opened with. */
  onDirtyChange?: ((dirty: boolean) => void) | undefined;
}

type Errors = ReadonlyMap<string, string>;
type FieldRefs = (name: string) => (el: HTMLElement | null) => void;

/** Field names in their order on the screen, for focusing the first one in error. */
const CARD_FIELDS = ['number', 'expMonth', 'expYear', 'cvv'] as const;

function useCardMessages() {
  const { t } = useLingui();
  return {
    number: {
      'non-digit': t`Use only digits, spaces or dashes.`,
      length: t`A card number is 12 to 19 digits.`,
      'brand-length': t`That isn't the right number of digits for this type of card.`,
      checksum: t`Check the digits; that isn't a valid card number.`,
    },
    expMonth: { 'non-digit': t`Use digits only.`, range: t`Months run from 1 to 12.` },
    expYear: {
      'non-digit': t`Use digits only.`,
      length: t`Write the year as YY or YYYY.`,
      range: t`That year is outside the range cards use.`,
    },
    cvv: { 'non-digit': t`Use digits only.`, length: t`A security code is 3 or 4 digits.` },
  };
}

export function EntryForm({
  type,
  defaultUrl,
  initialEntry,
  draft,
  initialBreach,
  submitLabel,
  onBack,
  onSave,
  onSaved,
  onDirtyChange,
}: EntryFormProps) {
  const { t, i18n } = useLingui();
  const mode = formModeOf(type);
  const modeLabel = i18n._(entryMode(mode.type).label);
  const { entries } = useVaultState();
  const suggestions = useMemo(() => collectTags(entries), [entries]);
  const cardMessages = useCardMessages();

  const start = initialEntry ?? (draft?.type === mode.type ? draft : undefined);
  const [values, setValues] = useState<TypeForm>(() => (start ? formOf(start) : mode.emptyForm(defaultUrl)));
  const [tags, setTags] = useState<string[]>(() => [...(start?.tags ?? [])]);
  const [rows, setRows] = useState<CustomFieldRow[]>(() => customFieldRows(start?.customFields));
  const startPassword = useRef(start?.type === 'login' ? start.password : undefined);
  const [submitted, setSubmitted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [saveError, setSaveError] = useState('');
  const [opened] = useState(() => JSON.stringify([values, tags, rows]));
  const dirty = JSON.stringify([values, tags, rows]) !== opened;
  useEffect(() => onDirtyChange?.(dirty), [dirty, onDirtyChange]);

  const refs = useRef(new Map<string, HTMLElement>());
  const fieldRef: FieldRefs = useCallback(
    (name) => (el) => {
      if (el) refs.current.set(name, el);
      else refs.current.delete(name);
    },
    [],
  );

  const validate = (v: TypeForm, customRows: CustomFieldRow[]): [string, string][] => {
    const found: [string, string][] = [];
    if (mode.type === 'card') {
      const card = v as CardForm;
      const checks = { number: checkCardNumber, expMonth: checkCardMonth, expYear: checkCardYear, cvv: checkCardCvv };
      for (const field of CARD_FIELDS) {
        const fault = checks[field](card[field]);
        if (fault) found.push([field, (cardMessages[field] as Record<string, string>)[fault]!]);
      }
    }
    for (const i of unnamedCustomFieldRows(customRows)) found.push([`cf.${i}`, t`Give this field a name.`]);
    return found;
  };

  // After the first submission the checks run again on every change.
  const errors: Errors = new Map(submitted ? validate(values, rows) : []);

  const patch = (change: Partial<TypeForm>) => setValues((held) => ({ ...held, ...change }) as TypeForm);

  const submit = async () => {
    setSubmitted(true);
    const found = validate(values, rows);
    if (found.length) {
      refs.current.get(found[0]![0])?.focus();
      return;
    }
    setSaveError('');
    setBusy(true);
    try {
      const entry = { ...mode.toEntry(values) } as PlainEntry;
      const customFields = customFieldsFromRows(rows);
      const normalTags = normalizeTags(tags);
      if (customFields) entry.customFields = customFields;
      if (normalTags) entry.tags = normalTags;
      await onSave(entry);
      setBusy(false);
      (onSaved ?? onBack)();
    } catch (e) {
      setSaveError(describeError(e));
      setBusy(false);
    }
  };

  let fields: ReactNode;
  switch (mode.type) {
    case 'card':
      fields = <CardFields values={values as CardForm} patch={patch} errors={errors} fieldRef={fieldRef} />;
      break;
    case 'note':
      fields = <NoteFields values={values as NoteForm} patch={patch} />;
      break;
    case 'ssh-key':
      fields = <SshKeyFields values={values as SshKeyForm} patch={patch} />;
      break;
    default:
      fields = (
        <LoginFields
          values={values as LoginForm}
          patch={patch}
          breached={initialBreach?.leaked === true && (values as LoginForm).password === (startPassword.current ?? '')}
        />
      );
  }

  const customErrors = new Map<number, string>();
  for (const [key, message] of errors) if (key.startsWith('cf.')) customErrors.set(Number(key.slice(3)), message);

  return (
    <form
      noValidate
      autoComplete="off"
      data-form-type="other"
      aria-label={initialEntry ? t`Edit ${modeLabel}` : t`New ${modeLabel}`}
      className="mx-auto flex w-full max-w-2xl flex-1 flex-col"
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy) void submit();
      }}
      onKeyDown={(e) => {
        // Escape cancels, unless something inside took it first.
        if (e.key !== 'Escape' || e.defaultPrevented || busy) return;
        // A dialog open over the form (the generator's) takes Escape for itself, wherever the focus was left.
        if (!e.currentTarget.contains(e.target as Node) || document.querySelector('[role="dialog"]')) return;
        // Handled here only: the question this may open must not see the same key as its own dismissal.
        e.preventDefault();
        e.stopPropagation();
        onBack();
      }}
    >
      <header className="px-4 pt-4">
        <h1 className="truncate text-base font-semibold text-foreground">
          {initialEntry ? t`Edit ${modeLabel}` : t`New ${modeLabel}`}
        </h1>
      </header>
      <div className="flex flex-1 flex-col gap-5 px-4 py-4">
        {fields}
        <TagEditor tags={tags} suggestions={suggestions} onChange={setTags} />
        <CustomFieldsEditor rows={rows} errors={customErrors} onChange={setRows} nameRef={(i) => fieldRef(`cf.${i}`)} />
      </div>
      <footer className="sticky bottom-0 flex items-center gap-3 border-t border-border bg-background px-4 py-3">
        <Button onClick={onBack} disabled={busy}>
          {t`Cancel`}
        </Button>
        <p role="alert" title={saveError || undefined} className="min-w-0 flex-1 truncate text-sm text-destructive">
          {saveError}
        </p>
        <Button type="submit" variant="primary" disabled={busy}>
          {busy ? t`Saving…` : (submitLabel ?? t`Save ${modeLabel}`)}
        </Button>
      </footer>
    </form>
  );
}

function Section({ title, children, action }: { title: string; children: ReactNode; action?: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-medium text-foreground">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

function IconButton({
  label,
  title,
  onClick,
  disabled,
  children,
}: {
  label: string;
  title?: string;
  onClick: () => void;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={title ?? label}
      disabled={disabled}
      onClick={onClick}
      className="flex h-8 w-8 items-center justify-center rounded-md text-muted-foreground hover:text-foreground disabled:opacity-50"
    >
      {children}
    </button>
  );
}

/** A text field masked until its eye button shows it; `extra` adds end buttons after the eye. */
function SecretField({
  label,
  showLabel,
  hideLabel,
  value,
  onChange,
  extra,
  error,
  inputRef,
  inputMode,
  maxLength,
  mono = false,
}: {
  label: string;
  showLabel: string;
  hideLabel: string;
  value: string;
  onChange: (value: string) => void;
  extra?: ReactNode;
  error?: string | undefined;
  inputRef?: ((el: HTMLElement | null) => void) | undefined;
  inputMode?: 'numeric' | undefined;
  maxLength?: number | undefined;
  mono?: boolean;
}) {
  const [shown, setShown] = useState(false);
  return (
    <OutlinedTextField
      ref={inputRef}
      label={label}
      value={value}
      error={error}
      type={shown ? 'text' : 'password'}
      autoComplete="off"
      autoCorrect="off"
      autoCapitalize="off"
      spellCheck={false}
      inputMode={inputMode}
      maxLength={maxLength}
      inputClassName={joinClassNames(extra ? 'pr-20' : undefined, mono && 'font-mono')}
      onChange={(e) => onChange(e.currentTarget.value)}
      endAdornment={
        <span className="flex items-center pr-1">
          <IconButton label={shown ? hideLabel : showLabel} onClick={() => setShown((s) => !s)}>
            {shown ? <EyeOffIcon /> : <EyeIcon />}
          </IconButton>
          {extra}
        </span>
      }
    />
  );
}

function Switch({
  label,
  description,
  checked,
  onChange,
}: {
  label: string;
  description: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <div className="flex items-start justify-between gap-4">
      <div className="flex flex-col gap-0.5">
        <span className="text-sm text-foreground">{label}</span>
        <span className="text-xs text-muted-foreground">{description}</span>
      </div>
      <ToggleSwitch checked={checked} label={label} onChange={onChange} />
    </div>
  );
}

/** The host name of a website value, read as https when it names no scheme. */
export function siteOf(website: string): string | undefined {
  const text = website.trim();
  if (text === '') return undefined;
  try {
    return new URL(/^https?:/i.test(text) ? text : `https://${text}`).hostname || undefined;
  } catch {
    return undefined;
  }
}

function LoginFields({
  values,
  patch,
  breached,
}: {
  values: LoginForm;
  patch: (change: Partial<LoginForm>) => void;
  breached: boolean;
}) {
  const { t } = useLingui();
  const platform = usePlatform();
  const { prefs } = usePrefs();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [scanFailure, setScanFailure] = useState('');
  const alias = useAliasProvider();
  const [aliasBusy, setAliasBusy] = useState(false);
  const [aliasFailure, setAliasFailure] = useState('');

  const makeAlias = async () => {
    setAliasBusy(true);
    setAliasFailure('');
    try {
      patch({ username: await alias.generate(siteOf(values.urls[0]?.value ?? '')) });
    } catch (e) {
      setAliasFailure(aliasErrorText(e));
    } finally {
      setAliasBusy(false);
    }
  };

  // "Add URL" puts the focus in the row it adds.
  const urlFields = useRef<(HTMLInputElement | null)[]>([]);
  const focusUrl = useRef<number | null>(null);
  useEffect(() => {
    if (focusUrl.current === null) return;
    urlFields.current[focusUrl.current]?.focus();
    focusUrl.current = null;
  }, [values.urls.length]);
  const addUrl = () => {
    focusUrl.current = values.urls.length;
    patch({ urls: [...values.urls, { value: '' }] });
  };

  const setUrl = (i: number, value: string) =>
    patch({ urls: values.urls.map((row, j) => (j === i ? { value } : row)) });

  const generate = () => {
    generateSecret(prefs.generator).then(
      (password) => patch({ password }),
      (e: unknown) => console.warn('[generator] no new value:', e),
    );
  };

  const scan = async () => {
    setScanning(true);
    let text: string | null = null;
    try {
      text = await platform.shell.scanQrFromActiveTab();
    } catch {
      text = null;
    }
    const result = classifyOtpText(text ?? '');
    setScanning(false);
    if ('uri' in result) {
      patch({ totp: result.uri });
      setScanFailure('');
      return;
    }
    switch (result.failure) {
      case 'vendor-app': {
        const vendor = result.vendor || t`another authenticator app`;
        setScanFailure(
          t`That QR sets up ${vendor}, so it holds no key to save. On the site, choose to use a different authenticator app, then scan the code it offers.`,
        );
        break;
      }
      case 'migration':
        setScanFailure(
          t`That QR is an authenticator export holding several accounts, not a setup code. Add each account from its own site instead.`,
        );
        break;
      case 'not-totp':
        setScanFailure(
          t`A QR code was found, but it isn't an authenticator setup code. Open the site's 2FA page, or paste the setup key.`,
        );
        break;
      default:
        setScanFailure(t`No QR code found on the page. Make sure it's visible, then retry, or paste the setup key.`);
    }
  };

  return (
    <>
      <OutlinedTextField
        label={t`Name`}
        value={values.name}
        autoComplete="off"
        autoFocus
        onChange={(e) => patch({ name: e.currentTarget.value })}
      />
      <Section
        title={t`Websites`}
        action={
          <Button size="sm" variant="ghost" onClick={addUrl}>
            <PlusIcon />
            {t`Add URL`}
          </Button>
        }
      >
        {values.urls.length === 0 ? (
          <p className="text-xs text-muted-foreground">
            {t`Add the websites this login covers. Leave empty for a credential not tied to a site.`}
          </p>
        ) : null}
        {values.urls.map((row, i) => (
          <div key={i} className="flex items-center gap-2">
            <OutlinedTextField
              ref={(el) => {
                urlFields.current[i] = el;
              }}
              className="flex-1"
              label={t`Website URL`}
              value={row.value}
              type="url"
              autoComplete="off"
              onChange={(e) => setUrl(i, e.currentTarget.value)}
            />
            <Button
              size="icon"
              variant="ghost"
              aria-label={t`Remove URL`}
              title={t`Remove URL`}
              onClick={() => patch({ urls: values.urls.filter((_, j) => j !== i) })}
            >
              <TrashIcon />
            </Button>
          </div>
        ))}
      </Section>
      <Section title={t`Details`}>
        <OutlinedTextField
          label={t`Username or email`}
          value={values.username}
          autoComplete="off"
          error={aliasFailure || undefined}
          onChange={(e) => patch({ username: e.currentTarget.value })}
          endAdornment={
            alias.enabled ? (
              <IconButton label={t`Generate email alias`} disabled={aliasBusy} onClick={() => void makeAlias()}>
                {aliasBusy ? <Spinner className="h-4 w-4" /> : <MailIcon />}
              </IconButton>
            ) : undefined
          }
        />
        <div className="flex flex-col gap-2">
          <SecretField
            label={t`Password`}
            showLabel={t`Show password`}
            hideLabel={t`Hide password`}
            value={values.password}
            onChange={(password) => patch({ password })}
            mono
            extra={
              <IconButton label={t`Generate password`} onClick={generate}>
                <WandIcon />
              </IconButton>
            }
          />
          <PasswordStrengthMeter value={values.password} label={t`Password strength`} breached={breached} />
          <Button size="sm" variant="link" className="self-start px-0" onClick={() => setDialogOpen(true)}>
            {t`Generate strong password`}
          </Button>
          <GeneratorDialog
            open={dialogOpen}
            onClose={() => setDialogOpen(false)}
            onUse={(password) => patch({ password })}
          />
        </div>
        <div className="flex flex-col gap-1">
          <SecretField
            label={t`Authenticator key (TOTP)`}
            showLabel={t`Show authenticator key`}
            hideLabel={t`Hide authenticator key`}
            value={values.totp}
            onChange={(totp) => patch({ totp })}
            mono
            extra={
              <IconButton
                label={t`Scan QR code from current webpage`}
                title={t`Scan authenticator QR code from current webpage`}
                disabled={scanning}
                onClick={() => void scan()}
              >
                {scanning ? <Spinner className="h-4 w-4" /> : <ScanIcon />}
              </IconButton>
            }
          />
          <p className={joinClassNames('text-xs', scanFailure ? 'text-destructive' : 'text-muted-foreground')}>
            {scanFailure || t`Scan the QR on a site's 2FA page, or paste an otpauth:// URI or setup key.`}
          </p>
        </div>
      </Section>
      {values.passkeys.length ? (
        <Section title={t`Passkeys`}>
          <ul className="flex flex-col gap-2">
            {values.passkeys.map((pk) => (
              <li key={pk.credentialId} className="flex items-center gap-3 rounded-lg border border-border/50 p-2">
                <KeyIcon className="text-muted-foreground" />
                <div className="min-w-0 flex-1">
                  <p className="truncate text-sm text-foreground">{pk.userName || pk.userDisplayName || pk.rpId}</p>
                  <p className="truncate text-xs text-muted-foreground">
                    {pk.rpId}
                    {pk.createdAt ? ` · ${formatDate(pk.createdAt)}` : ''}
                  </p>
                </div>
                <Button
                  size="icon"
                  variant="ghost"
                  aria-label={t`Remove passkey`}
                  title={t`Remove passkey`}
                  onClick={() => patch({ passkeys: values.passkeys.filter((p) => p.credentialId !== pk.credentialId) })}
                >
                  <TrashIcon />
                </Button>
              </li>
            ))}
          </ul>
          <p className="text-xs text-muted-foreground">
            {t`Added when you create a passkey on a site with Corvane. Remove to delete.`}
          </p>
        </Section>
      ) : null}
      <OutlinedTextArea
        label={t`Notes (optional)`}
        rows={3}
        value={values.notes}
        onChange={(e) => patch({ notes: e.currentTarget.value })}
      />
      <AdvancedToggle>
        <Switch
          label={t`Enable autofill`}
          description={t`Show this entry in the autofill dropdown. When off, it's never auto-filled but stays in your vault.`}
          checked={values.autofillEnabled}
          onChange={(autofillEnabled) => patch({ autofillEnabled })}
        />
        <Switch
          label={t`Auto-submit after fill`}
          description={t`Press Enter / submit the form right after the credentials are filled in.`}
          checked={values.autoSubmit}
          onChange={(autoSubmit) => patch({ autoSubmit })}
        />
        <div className="flex flex-col gap-1">
          <OutlinedSelect
            label={t`Subdomain match`}
            value={values.subdomainMatch}
            onChange={(e) => patch({ subdomainMatch: e.currentTarget.value as SubdomainMatch })}
          >
            <option value="etld1">{t`eTLD+1 (default, matches all subdomains)`}</option>
            <option value="exact">{t`Exact hostname only`}</option>
            <option value="subdomain">{t`This domain and its subdomains`}</option>
          </OutlinedSelect>
          <p className="text-xs text-muted-foreground">{t`Controls which URLs this entry will offer credentials for.`}</p>
        </div>
      </AdvancedToggle>
    </>
  );
}

function CardFields({
  values,
  patch,
  errors,
  fieldRef,
}: {
  values: CardForm;
  patch: (change: Partial<CardForm>) => void;
  errors: Errors;
  fieldRef: FieldRefs;
}) {
  const { t } = useLingui();
  return (
    <>
      <OutlinedTextField
        label={t`Name`}
        value={values.name}
        autoComplete="off"
        autoFocus
        onChange={(e) => patch({ name: e.currentTarget.value })}
      />
      <OutlinedTextField
        label={t`Cardholder name`}
        value={values.cardholderName}
        autoComplete="off"
        onChange={(e) => patch({ cardholderName: e.currentTarget.value })}
      />
      <SecretField
        label={t`Card number`}
        showLabel={t`Show card number`}
        hideLabel={t`Hide card number`}
        value={values.number}
        onChange={(number) => patch({ number })}
        error={errors.get('number')}
        inputRef={fieldRef('number')}
        inputMode="numeric"
        maxLength={23}
        mono
      />
      <div className="grid grid-cols-3 gap-3">
        <OutlinedTextField
          ref={fieldRef('expMonth')}
          label={t`Month (MM)`}
          value={values.expMonth}
          error={errors.get('expMonth')}
          inputMode="numeric"
          maxLength={2}
          autoComplete="off"
          onChange={(e) => patch({ expMonth: e.currentTarget.value })}
        />
        <OutlinedTextField
          ref={fieldRef('expYear')}
          label={t`Year (YY)`}
          value={values.expYear}
          error={errors.get('expYear')}
          inputMode="numeric"
          maxLength={4}
          autoComplete="off"
          onChange={(e) => patch({ expYear: e.currentTarget.value })}
        />
        <SecretField
          label={t`CVV`}
          showLabel={t`Show CVV`}
          hideLabel={t`Hide CVV`}
          value={values.cvv}
          onChange={(cvv) => patch({ cvv })}
          error={errors.get('cvv')}
          inputRef={fieldRef('cvv')}
          inputMode="numeric"
          maxLength={4}
        />
      </div>
      <OutlinedTextArea
        label={t`Notes (optional)`}
        rows={2}
        value={values.notes}
        onChange={(e) => patch({ notes: e.currentTarget.value })}
      />
    </>
  );
}

function NoteFields({ values, patch }: { values: NoteForm; patch: (change: Partial<NoteForm>) => void }) {
  const { t } = useLingui();
  return (
    <>
      <OutlinedTextField
        label={t`Title`}
        value={values.name}
        autoComplete="off"
        autoFocus
        onChange={(e) => patch({ name: e.currentTarget.value })}
      />
      <OutlinedTextArea
        label={t`Content`}
        rows={8}
        value={values.notes}
        onChange={(e) => patch({ notes: e.currentTarget.value })}
      />
    </>
  );
}

function SshKeyFields({ values, patch }: { values: SshKeyForm; patch: (change: Partial<SshKeyForm>) => void }) {
  const { t } = useLingui();
  const [shown, setShown] = useState(false);
  return (
    <>
      <OutlinedTextField
        label={t`Name`}
        value={values.name}
        autoComplete="off"
        autoFocus
        onChange={(e) => patch({ name: e.currentTarget.value })}
      />
      <OutlinedTextArea
        label={t`Public key`}
        rows={2}
        value={values.publicKey}
        spellCheck={false}
        onChange={(e) => patch({ publicKey: e.currentTarget.value })}
      />
      <div className="relative">
        <OutlinedTextArea
          label={t`Private key`}
          rows={6}
          value={values.privateKey}
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          className={joinClassNames('font-mono', !shown && '[&_textarea]:[-webkit-text-security:disc]')}
          onChange={(e) => patch({ privateKey: e.currentTarget.value })}
        />
        <span className="absolute top-1 right-1">
          <IconButton label={shown ? t`Hide value` : t`Show value`} onClick={() => setShown((s) => !s)}>
            {shown ? <EyeOffIcon /> : <EyeIcon />}
          </IconButton>
        </span>
      </div>
      <SecretField
        label={t`Passphrase (optional)`}
        showLabel={t`Show passphrase`}
        hideLabel={t`Hide passphrase`}
        value={values.passphrase}
        onChange={(passphrase) => patch({ passphrase })}
      />
      <OutlinedTextArea
        label={t`Notes (optional)`}
        rows={2}
        value={values.notes}
        onChange={(e) => patch({ notes: e.currentTarget.value })}
      />
    </>
  );
}
