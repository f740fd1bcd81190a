// The "Browser extension" section of the settings' Sync tab: pairs the Corvane extension with a one-time code,
// arms the device-sync invite it fetches over its new connection, lists the paired browsers and forgets them.
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { formatDate } from '../../components/dates';
import { describeError } from '../../components/describeError';
import { Icon, TrashIcon } from '../../components/icons';
import { PasswordInput } from '../../components/PasswordInput';
import { SectionCard, SettingRow } from '../../components/settings-rows';
import type { PairedPeer } from '../../platform/commands';
import { usePlatform } from '../../platform/PlatformProvider';
import type { PlatformPairing, PlatformStorage } from '../../platform/types';
import { Modal } from '../../session/Modal';
import { useVault } from '../../session/VaultProvider';
import { DEFAULT_RELAY_URL } from './constants';

/** How long a pairing code is shown and the armed invite lives: the native code's own lifetime. */
export const PAIRING_WINDOW_SECONDS = 180;
/** How often the list is read while a code is shown, to notice the browser that used it. */
export const PAIRING_POLL_MS = 1_500;

/** Prepares the vault's enrolment as inviter and answers the device pairing code the browser joins with. */
export type InviteDevice = (
  relayUrl: string,
  iceUrl: string | undefined,
  password: string | undefined,
) => Promise<string>;

export interface BrowserExtensionSectionProps {
  /** The sync group's invite; the vault session's own when not given. */
  inviteDevice?: InviteDevice;
}

export function BrowserExtensionSection({ inviteDevice }: BrowserExtensionSectionProps) {
  const platform = usePlatform();
  const vault = useVault();
  const sessionInvite = vault.inviteDevice;
  const invite = useCallback<InviteDevice>(
    async (relayUrl, iceUrl, password) => {
      const code = await sessionInvite(relayUrl, iceUrl, password);
      if (typeof code !== 'string') throw new Error('the invite gave no pairing code');
      return code;
    },
    [sessionInvite],
  );
  // Platforms without browser pairing have no such member.
  const pairing = (platform as { pairing?: PlatformPairing }).pairing;
  if (!pairing) return null;
  return (
    <BrowserExtensionPanel
      pairing={pairing}
      storage={platform.storage}
      hasPasswordSlot={vault.hasPasswordSlot}
      verifyMasterPassword={vault.verifyMasterPassword}
      inviteDevice={inviteDevice ?? invite}
    />
  );
}

export interface BrowserExtensionPanelProps {
  pairing: PlatformPairing;
  storage: Pick<PlatformStorage, 'getMeta'>;
  hasPasswordSlot: boolean;
  verifyMasterPassword(password: string): Promise<boolean>;
  inviteDevice: InviteDevice;
}

interface CodeView {
  code: string | null;
  secondsLeft: number;
}

const HIDDEN: CodeView = { code: null, secondsLeft: 0 };

const metaText = (value: unknown): string | undefined =>
  typeof value === 'string' && value !== '' ? value : undefined;

export function BrowserExtensionPanel({
  pairing,
  storage,
  hasPasswordSlot,
  verifyMasterPassword,
  inviteDevice,
}: BrowserExtensionPanelProps) {
  const { t } = useLingui();
  const [peers, setPeers] = useState<PairedPeer[]>([]);
  const [view, setView] = useState<CodeView>(HIDDEN);
  const [error, setError] = useState<string | null>(null);
  const [connected, setConnected] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const keysBefore = useRef<ReadonlySet<string>>(new Set());
  // Each shown code gets a number, so a list read for an older one changes nothing.
  const shown = useRef(0);

  const refresh = useCallback(async () => {
    try {
      setPeers(await pairing.list());
      // Only for its side effects: it creates this device's pairing key, or says why it cannot be used.
      await pairing.identity();
      setError(null);
    } catch (e) {
      setError(describeError(e));
    }
  }, [pairing]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // Leaving the section ends the pairing window and drops the invite, whatever is on display.
  useEffect(
    () => () => {
      pairing.cancel().catch((e: unknown) => console.warn('[browsers] pairing code not cancelled:', e));
      pairing.clearSyncInvite().catch((e: unknown) => console.warn('[browsers] sync invite not cleared:', e));
    },
    [pairing],
  );

  const hide = () => {
    shown.current += 1;
    setView(HIDDEN);
  };

  const code = view.code;
  useEffect(() => {
    if (code === null) return;
    const generation = shown.current;
    const tick = setInterval(() => {
      // The native code and the invite run out on their own: nothing is cancelled here.
      setView((v) => (v.code === null ? v : v.secondsLeft <= 1 ? HIDDEN : { ...v, secondsLeft: v.secondsLeft - 1 }));
    }, 1_000);
    const poll = setInterval(() => {
      pairing.list().then(
        (listed) => {
          if (shown.current !== generation) return;
          const fresh = listed.find((p) => !keysBefore.current.has(p.publicKey));
          if (!fresh) return;
          setPeers(listed);
          setConnected(fresh.label);
          hide();
        },
        () => {
          // A failed read is tried again at the next poll; the countdown still ends the view.
        },
      );
    }, PAIRING_POLL_MS);
    return () => {
      clearInterval(tick);
      clearInterval(poll);
    };
  }, [code, pairing]);

  const startPairing = async (password: string | undefined) => {
    setError(null);
    setConnected(null);
    keysBefore.current = new Set(peers.map((p) => p.publicKey));
    try {
      const next = await pairing.begin();
      shown.current += 1;
      setView({ code: next, secondsLeft: PAIRING_WINDOW_SECONDS });
      if (!(pairing as Partial<PlatformPairing>).armSyncInvite) return;
      const relayUrl = metaText(await storage.getMeta('sync.relay')) ?? DEFAULT_RELAY_URL;
      const iceUrl = metaText(await storage.getMeta('sync.iceUrl'));
      const invite = await inviteDevice(relayUrl, iceUrl, password);
      await pairing.armSyncInvite(invite, PAIRING_WINDOW_SECONDS * 1_000);
    } catch (e) {
      // A code already shown stays: the browser can still pair, only without the invite.
      setError(describeError(e));
    }
  };

  const connect = () => {
    if (hasPasswordSlot) setDialogOpen(true);
    else void startPairing(undefined);
  };

  const cancelCode = async () => {
    hide();
    try {
      await pairing.cancel();
      await pairing.clearSyncInvite();
    } catch (e) {
      setError(describeError(e));
      return;
    }
    await refresh();
  };

  const forget = async (publicKey: string) => {
    try {
      await pairing.forget(publicKey);
    } catch (e) {
      setError(describeError(e));
      return;
    }
    await refresh();
  };

  const minutes = Math.floor(view.secondsLeft / 60);
  const seconds = String(view.secondsLeft % 60).padStart(2, '0');

  return (
    <SectionCard icon={<ChromeIcon />} title={t`Browser extension`}>
      {connected !== null ? (
        <p className="text-sm font-medium text-primary">{t`Connected to ${connected}. It is syncing this vault and can fill from it.`}</p>
      ) : null}
      {code === null ? (
        <>
          <SettingRow
            icon={<ChromeIcon className="text-primary" />}
            title={t`Connect a browser`}
            subtitle={t`Sync this vault to the Corvane extension and fill from it without unlocking twice.`}
            control={
              <Button variant="secondary" size="sm" onClick={connect}>
                {t`Connect`}
              </Button>
            }
          />
          {peers.length > 0 ? (
            <ul className="flex flex-col gap-2">
              {peers.map((peer) => (
                <li
                  key={peer.publicKey}
                  aria-label={peer.label}
                  className="flex items-center gap-3 rounded-lg border border-border px-3 py-2"
                >
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-sm font-medium text-foreground">{peer.label}</p>
                    <p className="text-xs text-muted-foreground">{t`Connected ${formatDate(peer.pairedAt)}`}</p>
                  </div>
                  <Button
                    variant="ghost"
                    size="sm"
                    aria-label={t`Disconnect this browser`}
                    onClick={() => void forget(peer.publicKey)}
                  >
                    <TrashIcon />
                  </Button>
                </li>
              ))}
            </ul>
          ) : null}
        </>
      ) : (
        <div className="flex flex-col items-start gap-3">
          <p className="text-sm text-muted-foreground">{t`In the Corvane extension, open Settings → Sync → Desktop app and enter this code.`}</p>
          <p className="font-mono text-3xl font-semibold tracking-[0.3em] text-foreground select-all">{code}</p>
          <p className="text-xs text-muted-foreground">{t`Expires in ${minutes}:${seconds}. It can only be used once.`}</p>
          <Button variant="secondary" size="sm" onClick={() => void cancelCode()}>
            {t`Cancel`}
          </Button>
        </div>
      )}
      {error !== null ? (
        <p role="alert" className="text-xs break-words text-destructive">
          {error}
        </p>
      ) : null}
      <PasswordDialog
        open={dialogOpen}
        onClose={() => setDialogOpen(false)}
        verify={verifyMasterPassword}
        onVerified={(password) => {
          setDialogOpen(false);
          void startPairing(password);
        }}
      />
    </SectionCard>
  );
}

function PasswordDialog({
  open,
  onClose,
  verify,
  onVerified,
}: {
  open: boolean;
  onClose(): void;
  verify(password: string): Promise<boolean>;
  onVerified(password: string): void;
}) {
  const { t } = useLingui();
  const titleId = useId();
  const [password, setPassword] = useState('');
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);

  const close = () => {
    setPassword('');
    setDialogError(null);
    onClose();
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (checking || password === '') return;
    setChecking(true);
    setDialogError(null);
    try {
      if (!(await verify(password))) {
        setDialogError(t`Incorrect master password`);
        return;
      }
      setPassword('');
      setDialogError(null);
      onVerified(password);
    } catch (e) {
      // A check that could not run leaves the dialog as it was, without a verdict.
      console.warn('[browsers] master password not checked:', e);
    } finally {
      setChecking(false);
    }
  };

  return (
    <Modal open={open} onClose={close} className="max-w-sm p-5">
      <form aria-labelledby={titleId} onSubmit={(e) => void submit(e)} className="flex flex-col gap-3" noValidate>
        <h2 id={titleId} className="text-lg font-semibold">
          {t`Confirm it's you`}
        </h2>
        <p className="text-sm text-muted-foreground">{t`Enter your master password to connect a browser. This vault is copied to it, so the request has to come from you and not just from a device that was already unlocked.`}</p>
        <PasswordInput
          label={t`Master password`}
          value={password}
          autoFocus
          onChange={(e) => setPassword(e.currentTarget.value)}
        />
        {dialogError !== null ? <p className="text-xs text-destructive">{dialogError}</p> : null}
        <div className="mt-1 flex justify-end gap-2">
          <Button onClick={close}>{t`Cancel`}</Button>
          <Button type="submit" variant="primary" disabled={checking || password === ''}>
            {t`Continue`}
          </Button>
        </div>
      </form>
    </Modal>
  );
}

function ChromeIcon({ className }: { className?: string }) {
  return (
    <Icon className={className}>
      <circle cx="12" cy="12" r="10" />
      <circle cx="12" cy="12" r="4" />
      <path d="M21.17 8H12" />
      <path d="M3.95 6.06 8.54 14" />
      <path d="M10.88 21.94 15.46 14" />
    </Icon>
  );
}
