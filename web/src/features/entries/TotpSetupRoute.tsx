// Saves a handed-over authenticator key into a new login or an existing one. It never saves by itself: it prepares
// the create or edit screen, where the user saves.
import { useLingui } from '@lingui/react/macro';
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useMemo, useState } from 'react';
import { Button } from '../../components/Button';
import { OutlinedTextField } from '../../components/form/outlined-text-field';
import { entryTotpHandover, newEntryHandover, totpHandover } from '../../components/handover';
import { SearchIcon, ShieldIcon } from '../../components/icons';
import { classifyOtpText, parseTotp, type OtpClassification } from '../../core/otp/totp';
import { tagKey, type LoginEntry, type VaultEntry } from '../../core/vault';
import { useVaultState } from '../../session/VaultProvider';

export interface TotpTarget {
  id: string;
  name: string;
  secondary: string;
  initials: string;
  hasTotp: boolean;
}

/** Unarchived logins matching the search (`#tag` tokens by prefix, other tokens within the text), A to Z. */
export function totpTargets(entries: readonly VaultEntry[], query: string): TotpTarget[] {
  const tokens = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  const logins = entries.filter((e): e is LoginEntry & { id: string } => e.type === 'login' && !e.archivedAt);
  const matching = logins.filter((login) => {
    const text = [
      login.name,
      login.username,
      ...login.urls,
      ...(login.customFields ?? []).map((f) => `${f.key} ${f.value}`),
      ...(login.tags ?? []),
    ]
      .join(' ')
      .toLocaleLowerCase();
    const tags = (login.tags ?? []).map(tagKey);
    return tokens.every((token) =>
      token.startsWith('#') && token.length > 1
        ? tags.some((tag) => tag.startsWith(token.slice(1)))
        : text.includes(token),
    );
  });
  const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
  return matching
    .map((login) => ({
      id: login.id,
      name: login.name,
      secondary: login.username,
      initials: login.name.slice(0, 2).toUpperCase(),
      hasTotp: (login.totp ?? '').trim() !== '',
    }))
    .sort((a, b) => collator.compare(a.name, b.name));
}

export function TotpSetupRoute() {
  const navigate = useNavigate();
  // Taken once when the screen opens; coming back later finds the slot empty.
  const [text] = useState(() => totpHandover.take());
  useEffect(() => {
    if (text === undefined) void navigate({ to: '/vault', replace: true });
  }, [text, navigate]);
  if (text === undefined) return null;
  const classified = classifyOtpText(text);
  if (!('uri' in classified)) return <SetupFailure failure={classified} />;
  return <SetupChoice uri={classified.uri} />;
}

function SetupChoice({ uri }: { uri: string }) {
  const { t } = useLingui();
  const navigate = useNavigate();
  const { entries } = useVaultState();
  const [query, setQuery] = useState('');
  const parsed = parseTotp(uri);
  const issuer = parsed?.issuer ?? '';
  const account = parsed?.account ?? '';
  const targets = useMemo(() => totpTargets(entries, query), [entries, query]);

  const saveToNew = () => {
    newEntryHandover.put({
      type: 'login',
      name: issuer || account,
      urls: [],
      username: account,
      password: '',
      totp: uri,
    });
    // In this screen's place: the form, once saved, goes back to where the user was before.
    void navigate({ to: '/vault/new/$type', params: { type: 'login' }, replace: true });
  };
  const saveTo = (entryId: string) => {
    entryTotpHandover.put(entryId, uri);
    void navigate({ to: '/vault/$entryId/edit', params: { entryId }, replace: true });
  };

  return (
    <main className="mx-auto flex w-full max-w-2xl flex-1 flex-col gap-4 p-4">
      <header className="flex items-start gap-3">
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-muted">
          <ShieldIcon className="h-5 w-5" />
        </span>
        <div className="min-w-0">
          <h1 className="truncate text-lg font-semibold text-foreground">
            {issuer || account || t`Authenticator key`}
          </h1>
          {issuer && account ? <p className="truncate text-sm text-muted-foreground">{account}</p> : null}
          <p className="text-sm text-muted-foreground">{t`Choose where to save this 2FA code.`}</p>
        </div>
      </header>
      <Button variant="primary" fullWidth onClick={saveToNew}>
        {t`Save to a new login`}
      </Button>
      <section className="flex flex-col gap-3">
        <h2 className="text-sm font-medium text-foreground">{t`Or add it to an existing login`}</h2>
        <OutlinedTextField
          label={t`Search logins`}
          type="search"
          value={query}
          autoComplete="off"
          onChange={(e) => setQuery(e.currentTarget.value)}
          startAdornment={<SearchIcon />}
        />
        {targets.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t`No logins match.`}</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {targets.map((target) => (
              <li key={target.id}>
                <button
                  type="button"
                  onClick={() => saveTo(target.id)}
                  className="flex w-full items-center gap-3 rounded-lg px-2 py-2 text-left hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
                >
                  <span
                    aria-hidden="true"
                    className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-muted text-xs font-semibold text-foreground"
                  >
                    {target.initials}
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm text-foreground">{target.name}</span>
                    <span className="block truncate text-xs text-muted-foreground">{target.secondary}</span>
                  </span>
                  {target.hasTotp ? (
                    <span className="shrink-0 text-xs text-amber-600 dark:text-amber-400">⚠ {t`Replaces code`}</span>
                  ) : null}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </main>
  );
}

function SetupFailure({ failure }: { failure: Exclude<OtpClassification, { uri: string }> }) {
  const { t } = useLingui();
  const navigate = useNavigate();
  let text: string;
  switch (failure.failure) {
    case 'vendor-app': {
      const vendor = failure.vendor || t`another authenticator app`;
      text = t`That link sets up ${vendor}, so it holds no key to save. On the site, choose to use a different authenticator app, then use the code it offers.`;
      break;
    }
    case 'migration':
      text = t`That link is an authenticator export holding several accounts, not a setup code. Add each account from its own site instead.`;
      break;
    case 'not-found':
      text = t`Nothing usable was handed over. Open the site's 2FA page and add the code from the login instead.`;
      break;
    default:
      text = t`That link isn't an authenticator setup code Corvane can use. Counter-based (HOTP) codes aren't supported.`;
  }
  return (
    <main className="mx-auto flex w-full max-w-md flex-1 flex-col items-center gap-3 p-6 text-center">
      <ShieldIcon className="h-8 w-8 text-destructive" />
      <h1 className="text-lg font-semibold text-foreground">{t`Can't save this code`}</h1>
      <p className="text-sm text-muted-foreground">{text}</p>
      <Button onClick={() => void navigate({ to: '/vault' })}>{t`Back to vault`}</Button>
    </main>
  );
}
