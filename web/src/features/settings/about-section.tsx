import { Trans, useLingui } from '@lingui/react/macro';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { describeError } from '../../components/describeError';
import { DownloadIcon, SettingsIcon, ShieldIcon } from '../../components/icons';
import { openFeatureFlagsDialog } from '../../core/flags/flags';
import { sharedMessages } from '../../i18n/shared-messages';
import { usePlatform } from '../../platform/PlatformProvider';
import { RowNote, SectionCard, SettingRow } from '../../components/settings-rows';
import { supportWallets, type SupportWallet } from './support-wallets';

export const SOURCE_REPOSITORY = { url: 'https://codeberg.org/corvane/corvane', host: 'Codeberg' };

const CLICK_GAP_MS = 3_000;
const CLICKS_TO_OPEN = 7;

export function AboutSection() {
  const { t } = useLingui();
  const { shell } = usePlatform();
  const clicks = useRef({ count: 0, last: 0 });

  const countClick = () => {
    const now = Date.now();
    const held = clicks.current;
    held.count = now - held.last > CLICK_GAP_MS ? 1 : held.count + 1;
    held.last = now;
    if (held.count >= CLICKS_TO_OPEN) {
      held.count = 0;
      openFeatureFlagsDialog();
    }
  };

  return (
    <SectionCard icon={<SettingsIcon />} title={t`About`}>
      <SettingRow
        title={t`Version`}
        control={
          <Button variant="link" size="none" className="cursor-default" onClick={countClick}>
            {shell.version}
          </Button>
        }
      />
      <SettingRow
        title={t`Source code`}
        control={
          <a
            href={SOURCE_REPOSITORY.url}
            target="_blank"
            rel="noopener noreferrer"
            className="text-sm text-primary underline-offset-2 hover:underline"
          >
            {SOURCE_REPOSITORY.host}
          </a>
        }
      />
    </SectionCard>
  );
}

type Phase = 'idle' | 'checking' | 'installing';
type Progress = number | null | undefined;

export function UpdatesSection() {
  const { t } = useLingui();
  const { shell } = usePlatform();
  const updates = shell.updates;
  if (!updates) {
    if (!shell.updatesManagedExternally()) return null;
    return (
      <SectionCard icon={<DownloadIcon />} title={t`Updates`}>
        <p className="text-sm text-muted-foreground">
          {t`This copy of Corvane is kept up to date by your system's package manager. Updating your system updates Corvane with it.`}
        </p>
      </SectionCard>
    );
  }
  return <SelfUpdates updates={updates} />;
}

function SelfUpdates({ updates }: { updates: NonNullable<ReturnType<typeof usePlatform>['shell']['updates']> }) {
  const { t, i18n } = useLingui();
  const [phase, setPhase] = useState<Phase>('idle');
  const [found, setFound] = useState<{ version: string; notes?: string } | null>(null);
  const [upToDate, setUpToDate] = useState(false);
  const [progress, setProgress] = useState<Progress>(undefined);
  const [error, setError] = useState('');

  useEffect(() => updates.onProgress(setProgress), [updates]);

  const busy = phase === 'installing' || progress !== undefined;

  const check = async () => {
    setError('');
    setUpToDate(false);
    setPhase('checking');
    try {
      const result = await updates.check();
      setFound(result);
      setUpToDate(result === null);
    } catch (e) {
      setError(describeError(e));
    } finally {
      setPhase('idle');
    }
  };

  const install = async () => {
    setError('');
    setPhase('installing');
    try {
      await updates.install();
    } catch (e) {
      setError(describeError(e));
      setProgress(undefined);
      setPhase('idle');
    }
  };

  const title = found
    ? i18n._(sharedMessages.updateAvailable.id, { 0: found.version })
    : busy
      ? t`Downloading the update`
      : t`Check for updates`;
  const subtitle = busy
    ? t`Corvane restarts by itself once this finishes.`
    : found
      ? t`Downloads and restarts Corvane. Your vault is untouched.`
      : upToDate
        ? t`Corvane is up to date.`
        : t`Corvane is installed directly, so updates are checked here.`;
  let button;
  if (busy) {
    button = (
      <Button disabled>
        {typeof progress === 'number' ? t`Downloading ${Math.round(progress * 100)}%` : t`Downloading…`}
      </Button>
    );
  } else if (found) {
    button = (
      <Button variant="primary" disabled={phase !== 'idle'} onClick={() => void install()}>
        {t`Update and restart`}
      </Button>
    );
  } else {
    button = (
      <Button disabled={phase !== 'idle'} onClick={() => void check()}>
        {phase === 'checking' ? t`Checking…` : t`Check`}
      </Button>
    );
  }

  return (
    <SectionCard icon={<DownloadIcon />} title={t`Updates`}>
      <SettingRow title={title} subtitle={subtitle} control={button}>
        {found?.notes ? <p className="text-xs whitespace-pre-line text-muted-foreground">{found.notes}</p> : null}
        <RowNote tone="error">{error ? i18n._(sharedMessages.updateFailed.id, { error }) : ''}</RowNote>
      </SettingRow>
    </SectionCard>
  );
}

const COPIED_MS = 1_500;

export function SupportSection() {
  const { t } = useLingui();
  const wallets = supportWallets();
  if (wallets.length === 0) return null;
  return (
    <SectionCard icon={<ShieldIcon />} title={t`Support`}>
      <p className="text-sm text-muted-foreground">
        <Trans>
          Corvane is free and open source. If it's useful to you, a tip helps keep it going. Scan a code with your
          wallet, or copy the address. Thank you.
        </Trans>
      </p>
      <div className={wallets.length > 1 ? 'grid grid-cols-2 gap-3' : 'mx-auto w-full max-w-xs'}>
        {wallets.map((wallet) => (
          <WalletCard key={wallet.name} wallet={wallet} />
        ))}
      </div>
    </SectionCard>
  );
}

function WalletCard({ wallet }: { wallet: SupportWallet }) {
  const { t } = useLingui();
  const { clipboard } = usePlatform();
  const [index, setIndex] = useState(0);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const method = wallet.methods[index] ?? wallet.methods[0]!;

  const copy = async () => {
    // Targets with a plain copy keep an address on the clipboard; this one clears it again like any copied secret.
    const plain = (clipboard as { copyPlain?: (text: string) => Promise<void> }).copyPlain;
    await (plain ? plain(method.address) : clipboard.copy(method.address));
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="flex flex-col gap-2 rounded-lg border border-border p-3">
      <p className="text-sm font-medium" style={{ color: wallet.accent }}>
        {wallet.name}
        {wallet.ticker ? <span className="ml-1 text-xs text-muted-foreground">{wallet.ticker}</span> : null}
      </p>
      {wallet.methods.length > 1 ? (
        <div className="flex gap-1">
          {wallet.methods.map((m, i) => (
            <Button
              key={m.label}
              size="sm"
              variant={i === index ? 'primary' : 'ghost'}
              onClick={() => {
                setIndex(i);
                setCopied(false);
              }}
            >
              {m.label}
            </Button>
          ))}
        </div>
      ) : null}
      <p data-selectable className="font-mono text-xs break-all">
        {method.address}
      </p>
      <Button size="sm" fullWidth onClick={() => void copy().catch(() => {})}>
        {copied ? t`Copied` : t`Copy address`}
      </Button>
    </div>
  );
}
