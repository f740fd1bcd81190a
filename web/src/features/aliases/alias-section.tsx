import { t } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useEffect, useRef, useState } from 'react';
import { AdvancedToggle } from '../../components/form/advanced-toggle';
import { OutlinedSelect } from '../../components/form/outlined-select';
import { OutlinedTextField } from '../../components/form/outlined-text-field';
import { MailIcon } from '../../components/icons';
import { CheckIcon } from '../../components/icons';
import { Button } from '../../components/Button';
import { Spinner } from '../../components/Spinner';
import { isSafeAliasServerUrl, type AliasConfig } from '../../core/prefs/alias-config';
import { useAliasProvider, type AliasCandidate } from './use-alias-provider';
import {
  ALIAS_PROVIDER_TABLE,
  aliasErrorText,
  aliasProviderLabel,
  aliasTexts,
  getAliasProvider,
  isValidAliasDomain,
  type AliasAccount,
  type AliasDomainChoice,
  type AliasField,
  type AliasProvider,
  type AliasProviderId,
} from './alias';
import { SectionCard } from '../../components/settings-rows';

type Status =
  { kind: 'idle' } | { kind: 'busy' } | { kind: 'ok'; account: AliasAccount } | { kind: 'error'; text: string };

type Options = Record<string, string>;

function optionsOf(config: AliasConfig | null): Options {
  const out: Options = {};
  for (const [k, v] of Object.entries(config?.options ?? {})) if (typeof v === 'string') out[k] = v;
  return out;
}

export function AliasSection() {
  const { t } = useLingui();
  const alias = useAliasProvider();
  const { config } = alias;
  const [providerId, setProviderId] = useState<AliasProviderId>('addy');
  const [serverUrl, setServerUrl] = useState('');
  const [apiKey, setApiKey] = useState('');
  const [options, setOptions] = useState<Options>({});
  const [choices, setChoices] = useState<AliasDomainChoice[]>([]);
  const [status, setStatus] = useState<Status>({ kind: 'idle' });
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const checkedKey = useRef<string | undefined>(undefined);

  useEffect(() => {
    if (!config) return;
    setProviderId(config.provider);
    setServerUrl(config.baseUrl ?? '');
    const saved = optionsOf(config);
    setOptions(saved);
    if (saved.domain) setChoices((held) => (held.length ? held : [{ domain: saved.domain!, shared: true }]));
    if (config.baseUrl) setAdvancedOpen(true);
  }, [config]);

  const provider = getAliasProvider(providerId);
  const busy = status.kind === 'busy';
  const trimmedUrl = serverUrl.trim();
  const urlError = trimmedUrl !== '' && !isSafeAliasServerUrl(trimmedUrl) ? aliasTexts.unsafeServer() : undefined;
  // The saved key is offered again only where it would go: the same provider at the same server.
  const savedKeyApplies = config !== null && config.provider === providerId && (config.baseUrl ?? '') === trimmedUrl;

  const candidate = (change: Partial<{ options: Options; serverUrl: string; apiKey: string }> = {}): AliasCandidate => {
    const url = (change.serverUrl ?? serverUrl).trim();
    const key = (change.apiKey ?? apiKey).trim();
    return {
      provider: providerId,
      baseUrl: url || undefined,
      options: change.options ?? options,
      apiKey: key || undefined,
    };
  };

  const save = async (asked: AliasCandidate) => {
    // A key the provider has not taken yet is never saved; the saved one stands in.
    const next =
      asked.apiKey !== undefined && asked.apiKey !== checkedKey.current ? { ...asked, apiKey: undefined } : asked;
    const sameServer =
      config !== null && config.provider === next.provider && (config.baseUrl ?? '') === (next.baseUrl ?? '');
    if (provider.needsKey && !next.apiKey && !sameServer) return;
    if (next.baseUrl && !isSafeAliasServerUrl(next.baseUrl)) return;
    const typed = provider.fields.filter((f) => f.choices === 'text');
    if (typed.some((f) => (next.options[f.key] ?? '') !== '' && !isValidAliasDomain(String(next.options[f.key]))))
      return;
    try {
      await alias.save(next);
    } catch (e) {
      setStatus({ kind: 'error', text: aliasErrorText(e) });
    }
  };

  const chooseProvider = (id: AliasProviderId) => {
    setProviderId(id);
    setApiKey('');
    setOptions({});
    setChoices([]);
    setStatus({ kind: 'idle' });
  };

  const setOption = (key: string, value: string) => {
    const next = { ...options };
    if (value === '') delete next[key];
    else next[key] = value;
    setOptions(next);
    return next;
  };

  const check = async () => {
    setStatus({ kind: 'busy' });
    const typedKey = apiKey.trim();
    try {
      const account = await alias.verify(candidate());
      // A typed key is kept only once the provider has taken it.
      if (typedKey !== '') {
        checkedKey.current = typedKey;
        await save(candidate());
      }
      if (provider.fields.some((f) => f.choices === 'domains')) {
        const found = await alias.domains(candidate());
        setChoices(found.options);
        if (found.default && !options.domain) await save(candidate({ options: setOption('domain', found.default) }));
      }
      setStatus({ kind: 'ok', account });
    } catch (e) {
      const text = aliasErrorText(e);
      // Said when a saved key is there to fall back on, so the user knows which key is in use.
      const kept = typedKey !== '' && checkedKey.current !== typedKey && savedKeyApplies;
      setStatus({ kind: 'error', text: kept ? `${text} ${t`Your saved key was kept.`}` : text });
    }
  };

  const disconnect = async () => {
    try {
      await alias.disconnect();
    } catch (e) {
      setStatus({ kind: 'error', text: aliasErrorText(e) });
      return;
    }
    setApiKey('');
    setOptions({});
    setChoices([]);
    setStatus({ kind: 'idle' });
  };

  const chosenShared = !options.domain || choices.find((c) => c.domain === options.domain)?.shared !== false;
  const needsChoices =
    provider.fields.some((f) => f.choices === 'domains') &&
    provider.fields.some((f) => f.required && !options[f.key]) &&
    choices.length === 0;

  return (
    <SectionCard icon={<MailIcon />} title={t`Alias provider`}>
      <p className="text-sm text-muted-foreground">
        {t`Generate a different email address for every site, from an account you already have. Corvane only asks your provider for an address; it never handles the mail.`}
      </p>
      <OutlinedSelect
        label={t`Provider`}
        value={providerId}
        disabled={busy}
        onChange={(e) => chooseProvider(e.currentTarget.value as AliasProviderId)}
      >
        {ALIAS_PROVIDER_TABLE.map((row) => (
          <option key={row.id} value={row.id}>
            {aliasProviderLabel(row)}
          </option>
        ))}
      </OutlinedSelect>
      {provider.needsKey ? (
        <div className="flex flex-col gap-2">
          <OutlinedTextField
            label={savedKeyApplies ? t`API key (leave blank to keep the saved one)` : t`API key`}
            type="password"
            autoComplete="off"
            value={apiKey}
            disabled={busy}
            onChange={(e) => setApiKey(e.currentTarget.value)}
          />
          <a
            href={provider.keyPageUrl}
            target="_blank"
            rel="noopener noreferrer"
            className="self-start text-xs text-primary underline-offset-2 hover:underline"
          >
            {provider.id === 'duckduckgo'
              ? t`Open Email Protection settings`
              : t`Create an API key at ${aliasProviderLabel(provider)}`}
          </a>
          {provider.id === 'duckduckgo' ? (
            <p className="text-xs text-muted-foreground">
              {t`DuckDuckGo has no API key page. Open the Autofill tab, then your browser's developer tools, click Generate Private Duck Address, and copy the token that follows authorization: Bearer in the Network tab.`}
            </p>
          ) : null}
          <div className="flex gap-2">
            <Button size="sm" disabled={busy} onClick={() => void check()}>
              {busy ? <Spinner className="h-4 w-4" /> : <CheckIcon />}
              {t`Check key`}
            </Button>
            {config ? (
              <Button size="sm" variant="ghost" disabled={busy} onClick={() => void disconnect()}>
                {t`Disconnect`}
              </Button>
            ) : null}
          </div>
          {status.kind === 'ok' ? (
            <p role="status" className="flex items-center gap-1 text-xs text-primary">
              <CheckIcon className="h-3 w-3" />
              {status.account.quota && chosenShared
                ? t`Connected. ${status.account.quota.used} of ${status.account.quota.limit} aliases used.`
                : t`Connected.`}
            </p>
          ) : null}
          {status.kind === 'error' ? (
            <p role="alert" className="text-xs text-destructive">
              {status.text}
            </p>
          ) : null}
        </div>
      ) : config ? (
        <Button size="sm" variant="ghost" className="self-start" onClick={() => void disconnect()}>
          {t`Disconnect`}
        </Button>
      ) : null}
      {provider.fields.map((field) => (
        <FieldControl
          key={field.key}
          provider={provider}
          field={field}
          value={options[field.key] ?? ''}
          choices={choices}
          busy={busy}
          onChange={(value) => {
            const next = setOption(field.key, field.choices === 'text' ? value.trim() : value);
            void save(candidate({ options: next }));
          }}
        />
      ))}
      {needsChoices ? (
        <p className="text-xs text-muted-foreground">{t`Check the key first, to load the choices this provider needs.`}</p>
      ) : null}
      {provider.selfHostable ? (
        <AdvancedToggle open={advancedOpen} onOpenChange={setAdvancedOpen}>
          <OutlinedTextField
            label={t`Server URL`}
            type="url"
            autoComplete="off"
            value={serverUrl}
            error={urlError}
            onChange={(e) => {
              const text = e.currentTarget.value;
              setServerUrl(text);
              void save(candidate({ serverUrl: text }));
            }}
          />
          <p className="text-xs text-muted-foreground">
            {t`Only for a self-hosted ${aliasProviderLabel(provider)}. Leave empty to use the hosted service.`}
          </p>
        </AdvancedToggle>
      ) : null}
    </SectionCard>
  );
}

function FieldControl({
  provider,
  field,
  value,
  choices,
  busy,
  onChange,
}: {
  provider: AliasProvider;
  field: AliasField;
  value: string;
  choices: AliasDomainChoice[];
  busy: boolean;
  onChange: (value: string) => void;
}) {
  const { t } = useLingui();
  const labels: Record<AliasField['key'], string> = {
    domain: provider.id === 'catchall' ? t`Your domain` : t`Alias domain`,
    format: t`Alias format`,
    mode: t`Alias style`,
    style: t`Alias style`,
  };
  const help = helpText(provider.id, field.key);
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);

  if (field.choices === 'text') {
    const bad = text.trim() !== '' && !isValidAliasDomain(text);
    return (
      <div className="flex flex-col gap-1">
        <OutlinedTextField
          label={labels[field.key]}
          value={text}
          autoComplete="off"
          error={
            bad
              ? t`That doesn't look like a domain. Enter the domain on its own, like example.com, without an @ or https://.`
              : undefined
          }
          onChange={(e) => {
            setText(e.currentTarget.value);
            onChange(e.currentTarget.value);
          }}
        />
        {bad ? null : <p className="text-xs text-muted-foreground">{help}</p>}
      </div>
    );
  }
  const list =
    field.choices === 'domains'
      ? choices.map((c) => ({ value: c.domain, text: c.shared ? c.domain : t`${c.domain} (your domain)` }))
      : field.choices.map((c) => ({ value: c, text: choiceLabel(c) }));
  return (
    <div className="flex flex-col gap-1">
      <OutlinedSelect
        label={labels[field.key]}
        value={value}
        disabled={busy || list.length === 0}
        onChange={(e) => onChange(e.currentTarget.value)}
      >
        <option value="">{field.required ? t`Choose...` : t`Provider default`}</option>
        {list.map((c) => (
          <option key={c.value} value={c.value}>
            {c.text}
          </option>
        ))}
      </OutlinedSelect>
      <p className="text-xs text-muted-foreground">{help}</p>
    </div>
  );
}

/** A provider's option value in words; the value itself is what the provider is sent. */
function choiceLabel(value: string): string {
  switch (value) {
    case 'random_characters':
    case 'characters':
      return t`Random characters`;
    case 'uuid':
      return t`UUID`;
    case 'random_words':
    case 'words':
      return t`Random words`;
    case 'word':
      return t`Words`;
    case 'random_male_name':
      return t`Random male name`;
    case 'random_female_name':
      return t`Random female name`;
    case 'random_noun':
      return t`Random noun`;
    default:
      return value;
  }
}

function helpText(provider: AliasProviderId, key: AliasField['key']): string {
  switch (`${provider}.${key}`) {
    case 'catchall.domain':
      return t`Double-check this. Corvane cannot test it, and a wrong domain gives you addresses that quietly go nowhere.`;
    case 'addy.domain':
      return t`Addy needs a domain before it can create an alias.`;
    case 'simplelogin.domain':
      return t`Leave unset for your account's default domain, or pick one of your own.`;
    case 'catchall.style':
      return t`Words are easier to read aloud; characters are shorter.`;
    case 'addy.format':
      return t`Leave unset to use your provider account's own default.`;
    case 'simplelogin.mode':
      return t`Word aliases include the site's name, which is easier to recognise but tells anyone who sees the address where you used it. UUID aliases reveal nothing.`;
    default:
      return '';
  }
}
