// The "Device sync" section of the settings' Sync tab: the active vault's devices, the sync status log, adding a
// device with a pairing code and an approval of the symbols both devices show, removing a device, disconnecting
// this one, and the relay and ICE settings.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { formatDate } from '../../components/dates';
import { describeError } from '../../components/describeError';
import { AdvancedToggle } from '../../components/form/advanced-toggle';
import { OutlinedTextField } from '../../components/form/outlined-text-field';
import { CloseIcon, RefreshIcon, TrashIcon } from '../../components/icons';
import { PasswordInput } from '../../components/PasswordInput';
import { QrCode } from '../../components/QrCode';
import { usePlatform } from '../../platform/PlatformProvider';
import { Modal } from '../../session/Modal';
import { useVault } from '../../session/VaultProvider';
import { useVaultRegistry } from '../../session/VaultRegistryProvider';
import { DEFAULT_RELAY_URL } from './constants';
import { errorText } from './feed';
import { SYNC_GROUP_KEY, SYNC_ICE_URL_KEY, SYNC_LAST_SYNCED_KEY, SYNC_RELAY_KEY } from './group-store';
import { deriveIceUrl } from './mesh';
import { isUsableRelayUrl, relayUrlTexts } from './relay-url';
import { checkRoster, decodePairingCode, liveDevices, type RosterDevice, type SyncGroup } from './roster';
import { SasDisplay } from './SasDisplay';

/** How often the code dialog asks for an approval it may have missed. */
export const APPROVAL_POLL_MS = 1_500;

interface Pending {
  sas: string;
  sasEmoji: number[] | undefined;
  label: string;
}

function readPending(value: unknown): Pending | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const v = value as Record<string, unknown>;
  if (typeof v.sas !== 'string') return undefined;
  const emoji = Array.isArray(v.sasEmoji) && v.sasEmoji.every((n) => typeof n === 'number') ? v.sasEmoji : undefined;
  return { sas: v.sas, sasEmoji: emoji as number[] | undefined, label: typeof v.label === 'string' ? v.label : '' };
}

function readGroup(value: unknown): SyncGroup | undefined {
  const v = value as { groupKey?: unknown; roster?: unknown } | undefined;
  if (typeof v !== 'object' || v === null || typeof v.groupKey !== 'string' || v.groupKey === '') return undefined;
  try {
    return { groupKey: v.groupKey, roster: checkRoster(v.roster) };
  } catch {
    return undefined;
  }
}

/** The public key with everything but ASCII letters and digits removed, first 6 characters. */
export const shortKey = (key: string) => key.replace(/[^A-Za-z0-9]/g, '').slice(0, 6);

/** Whole seconds until `exp`, never below 0. */
export const secondsUntil = (exp: number, now: number) => Math.max(0, Math.ceil((exp - now) / 1000));

const minutesSeconds = (seconds: number) => `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;

function sinceText(locale: string, ms: number): string {
  const format = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' });
  const minutes = Math.round(ms / 60_000);
  if (minutes < 60) return format.format(-Math.max(1, minutes), 'minute');
  const hours = Math.round(minutes / 60);
  if (hours < 24) return format.format(-hours, 'hour');
  return format.format(-Math.round(hours / 24), 'day');
}

export function DeviceSyncSection() {
  const { t, i18n } = useLingui();
  const { shell, storage, clipboard } = usePlatform();
  const vault = useVault();
  const { syncKey, activeId } = useVaultRegistry();
  const groupMetaKey = syncKey(SYNC_GROUP_KEY);
  const lastSyncedKey = syncKey(SYNC_LAST_SYNCED_KEY);

  const [relay, setRelay] = useState(DEFAULT_RELAY_URL);
  const [ice, setIce] = useState(() => deriveIceUrl(DEFAULT_RELAY_URL));
  const [code, setCode] = useState<string | undefined>();
  const [exp, setExp] = useState<number | undefined>();
  const [secondsLeft, setSecondsLeft] = useState<number | undefined>();
  const [pending, setPending] = useState<Pending | undefined>();
  const [expired, setExpired] = useState(false);
  const [failure, setFailure] = useState<string | undefined>();
  const [attempt, setAttempt] = useState<string | undefined>();
  const [confirmDisconnect, setConfirmDisconnect] = useState(false);
  const [removing, setRemoving] = useState<string | undefined>();
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [lines, setLines] = useState<string[]>([]);
  const [group, setGroup] = useState<SyncGroup | undefined>();
  const [ownKey, setOwnKey] = useState<string | undefined>();
  const [lastSync, setLastSync] = useState<number | undefined>();
  const [starting, setStarting] = useState(false);
  const logBox = useRef<HTMLPreElement>(null);

  const reload = useCallback(async () => {
    setGroup(readGroup(await storage.getMeta(groupMetaKey)));
  }, [storage, groupMetaKey]);

  // Loading: the group, this device's key, the relay settings and the last sync time.
  useEffect(() => {
    let live = true;
    void reload();
    shell.syncDevicePublicKey().then(
      (key) => live && setOwnKey(key),
      () => {},
    );
    void (async () => {
      const [storedRelay, storedIce, synced] = await Promise.all([
        storage.getMeta(SYNC_RELAY_KEY),
        storage.getMeta(SYNC_ICE_URL_KEY),
        storage.getMeta(lastSyncedKey),
      ]);
      if (!live) return;
      const relayText = typeof storedRelay === 'string' && storedRelay !== '' ? storedRelay : DEFAULT_RELAY_URL;
      setRelay(relayText);
      setIce(typeof storedIce === 'string' && storedIce !== '' ? storedIce : deriveIceUrl(relayText));
      if (typeof synced === 'number') setLastSync(synced);
    })();
    const stops = [
      storage.subscribeMeta(groupMetaKey, () => void reload()),
      storage.subscribeMeta(
        lastSyncedKey,
        () => void storage.getMeta(lastSyncedKey).then((v) => typeof v === 'number' && setLastSync(v)),
      ),
    ];
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, [shell, storage, groupMetaKey, lastSyncedKey, reload]);

  // The status log: every line, the replayed ones included.
  useEffect(() => shell.onSyncStatus((line) => setLines((held) => [...held, line])), [shell]);
  useEffect(() => {
    const box = logBox.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [lines]);

  useEffect(
    () =>
      shell.onSyncEvent((event) => {
        switch (event.kind) {
          case 'roster':
          case 'joined':
            void reload();
            break;
          case 'enrolled':
            setPending(undefined);
            void reload();
            break;
          case 'synced':
            setLastSync(typeof event.at === 'number' ? event.at : Date.now());
            break;
          case 'enroll-approval':
            setPending(readPending(event));
            setAttempt(undefined);
            break;
          case 'enroll-expired':
            setPending(undefined);
            setExpired(true);
            break;
          case 'enroll-failed':
            setPending(undefined);
            setFailure(typeof event.message === 'string' ? event.message : '');
            break;
          case 'enroll-attempt-failed':
            setAttempt(typeof event.message === 'string' ? event.message : '');
            break;
        }
      }),
    [shell, reload],
  );

  // An approval asked for before the section opened.
  useEffect(() => {
    const held = readPending(shell.getPendingEnrollApproval());
    if (held) setPending(held);
  }, [shell]);

  // While the code is shown and nothing is pending, ask again now and then: an event may have gone unseen.
  useEffect(() => {
    if (code === undefined || pending) return;
    const timer = setInterval(() => {
      const held = readPending(shell.getPendingEnrollApproval());
      if (held) setPending(held);
    }, APPROVAL_POLL_MS);
    return () => clearInterval(timer);
  }, [shell, code, pending]);

  // The countdown; at 0 the code counts as expired.
  useEffect(() => {
    if (exp === undefined) return;
    const tick = () => {
      const left = secondsUntil(exp, Date.now());
      setSecondsLeft(left);
      if (left === 0) setExpired(true);
    };
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [exp]);

  // An approval still pending when the code expires is rejected.
  useEffect(() => {
    if (!expired || !pending) return;
    setPending(undefined);
    void shell.approveEnrollment(false);
  }, [expired, pending, shell]);

  const appendError = (e: unknown) => {
    const message = errorText(e);
    setLines((held) => [...held, t`error: ${message}`]);
  };

  const startInvite = async (password: string | undefined) => {
    setExpired(false);
    setFailure(undefined);
    setAttempt(undefined);
    setLines([t`creating pairing code…`]);
    setStarting(true);
    try {
      const trimmedIce = ice.trim();
      const made = await vault.inviteDevice(relay.trim(), trimmedIce === '' ? undefined : trimmedIce, password);
      setCode(made);
      setExp(decodePairingCode(made).exp);
      await reload();
    } catch (e) {
      appendError(e);
    } finally {
      setStarting(false);
    }
  };

  const addDevice = () => {
    if (!vault.hasPasswordSlot) void startInvite(undefined);
    else setPasswordOpen(true);
  };

  const closeCode = () => {
    setCode(undefined);
    setExp(undefined);
    setSecondsLeft(undefined);
    setPending(undefined);
    void shell.stopEnrollInvite();
  };

  const answer = (approved: boolean) => {
    setPending(undefined);
    setCode(undefined);
    setExp(undefined);
    setSecondsLeft(undefined);
    void shell.approveEnrollment(approved);
  };

  const remove = async (id: string) => {
    setRemoving(undefined);
    try {
      await vault.removeDevice(id);
      await reload();
    } catch (e) {
      appendError(e);
    }
  };

  const disconnect = async () => {
    setConfirmDisconnect(false);
    setLines([t`disconnecting…`]);
    try {
      await shell.stopSyncSpike();
      await storage.removeMeta(groupMetaKey);
      await reload();
      setLines((held) => [...held, t`✅ Disconnected — this device is now offline-only.`]);
    } catch (e) {
      appendError(e);
    }
  };

  const live = group ? liveDevices(group.roster) : [];
  const ordered = [...live].sort((a, b) => {
    if (a.publicKey === ownKey) return -1;
    if (b.publicKey === ownKey) return 1;
    return b.addedAt - a.addedAt;
  });
  const others = live.filter((d) => d.publicKey !== ownKey);
  const unsigned = live.filter((d) => !d.sigKey).length;
  const count = live.length;
  const since = lastSync === undefined ? '' : sinceText(i18n.locale || 'en', Date.now() - lastSync);

  return (
    <section aria-label={t`Device sync`} className="rounded-xl border border-border bg-card">
      <header className="flex items-center gap-2 border-b border-border px-4 py-3">
        <span className="text-muted-foreground">
          <RefreshIcon />
        </span>
        <h2 className="text-sm font-semibold text-foreground">{t`Device sync`}</h2>
      </header>
      <div className="flex flex-col gap-4 p-4">
        {group ? (
          <>
            <div className="flex flex-col gap-1">
              <p className="text-sm font-medium text-foreground">
                {others.length > 0 ? t`Synced · ${count} devices` : t`Waiting for a device to join…`}
              </p>
              {lastSync !== undefined ? (
                <p className="text-xs text-muted-foreground">{t`Last synced ${since}`}</p>
              ) : null}
            </div>
            {unsigned > 0 ? (
              <p role="note" className="rounded-lg bg-muted px-3 py-2 text-xs text-muted-foreground">
                {plural(unsigned, {
                  one: '# device has not signed its roster entry yet. Each device signs itself the next time Corvane opens on it; until then the others cannot tell it from an impostor.',
                  other:
                    '# devices have not signed their roster entries yet. Each device signs itself the next time Corvane opens on it; until then the others cannot tell them from an impostor.',
                })}
              </p>
            ) : null}
            <ul aria-label={t`Devices`} className="flex flex-col divide-y divide-border">
              {ordered.map((device) => (
                <DeviceRow
                  key={device.id}
                  device={device}
                  own={device.publicKey === ownKey}
                  asking={removing === device.id}
                  onAsk={() => setRemoving(device.id)}
                  onCancel={() => setRemoving(undefined)}
                  onRemove={() => void remove(device.id)}
                />
              ))}
            </ul>
            {others.length === 0 ? (
              <p className="text-xs text-muted-foreground">{t`Open Corvane on your other device and scan the code, or paste it there.`}</p>
            ) : null}
            {confirmDisconnect ? (
              <div className="flex flex-col gap-2 rounded-lg border border-border p-3">
                <p className="text-xs text-muted-foreground">{t`Stops syncing this device and keeps it offline-only. Your entries stay here; your other devices aren't affected.`}</p>
                <div className="flex gap-2">
                  <Button variant="destructive" size="sm" onClick={() => void disconnect()}>
                    {t`Confirm disconnect`}
                  </Button>
                  <Button size="sm" onClick={() => setConfirmDisconnect(false)}>
                    {t`Cancel`}
                  </Button>
                </div>
              </div>
            ) : (
              <div className="flex flex-wrap gap-2">
                <Button variant="primary" size="sm" disabled={starting} onClick={addDevice}>
                  {t`Add another device`}
                </Button>
                <Button size="sm" onClick={() => setConfirmDisconnect(true)}>
                  {t`Disconnect`}
                </Button>
              </div>
            )}
          </>
        ) : (
          <div className="flex flex-col gap-2">
            <p className="text-sm font-medium text-foreground">{t`Add a device`}</p>
            <p className="text-xs text-muted-foreground">{t`Generate a one-time pairing code and listen for a device to join. No vault secrets in the code.`}</p>
            <div>
              <Button variant="primary" size="sm" disabled={starting || activeId === undefined} onClick={addDevice}>
                {t`Add a device`}
              </Button>
            </div>
          </div>
        )}

        {lines.length > 0 ? (
          <pre
            ref={logBox}
            aria-label={t`Sync status`}
            data-selectable
            className="max-h-40 overflow-y-auto rounded-lg bg-muted px-3 py-2 font-mono text-xs whitespace-pre-wrap text-muted-foreground"
          >
            {lines.join('\n')}
          </pre>
        ) : null}

        <AdvancedToggle>
          <div className="flex flex-col gap-1">
            <OutlinedTextField
              label={t`Nostr relay URL`}
              value={relay}
              error={isUsableRelayUrl(relay) ? undefined : relayUrlTexts.refused()}
              spellCheck={false}
              onChange={(e) => {
                setRelay(e.target.value);
                void storage.setMeta(SYNC_RELAY_KEY, e.target.value);
              }}
            />
            <p className="text-xs text-muted-foreground">{t`The signaling relay that introduces devices. Defaults to the hosted relay; point it at your own or any public Nostr relay.`}</p>
          </div>
          <div className="flex flex-col gap-1">
            <OutlinedTextField
              label={t`TURN / ICE servers URL`}
              value={ice}
              spellCheck={false}
              onChange={(e) => {
                setIce(e.target.value);
                void storage.setMeta(SYNC_ICE_URL_KEY, e.target.value);
              }}
            />
            <p className="text-xs text-muted-foreground">{t`An endpoint that returns your own ICE servers as JSON. Defaults to the relay's.`}</p>
          </div>
        </AdvancedToggle>
      </div>

      <PasswordDialog
        open={passwordOpen}
        onCancel={() => setPasswordOpen(false)}
        verify={(password) => vault.verifyMasterPassword(password)}
        onConfirmed={(password) => {
          setPasswordOpen(false);
          void startInvite(password);
        }}
      />

      <Modal open={code !== undefined && !pending} onClose={closeCode}>
        {code !== undefined ? (
          <CodeDialog
            code={code}
            secondsLeft={secondsLeft}
            expired={expired}
            failure={failure}
            attempt={attempt}
            onClose={closeCode}
            onCopy={() => void clipboard.copy(code)}
            onRegenerate={() => {
              void shell.stopEnrollInvite();
              setCode(undefined);
              setExp(undefined);
              addDevice();
            }}
          />
        ) : null}
      </Modal>

      <Modal open={pending !== undefined} onClose={() => answer(false)}>
        {pending ? (
          <div className="flex flex-col gap-4 p-5">
            <h2 className="text-base font-semibold">{t`Is this your device?`}</h2>
            <p className="text-sm text-muted-foreground">{t`A device has connected with your pairing code. Check that it is showing these exact symbols, then approve. Your vault has not been sent yet.`}</p>
            <SasDisplay digits={pending.sas} emoji={pending.sasEmoji} />
            <JoinerName label={pending.label} />
            <div className="flex justify-end gap-2">
              <Button onClick={() => answer(false)}>{t`Reject`}</Button>
              <Button variant="primary" onClick={() => answer(true)}>
                {t`They match, approve`}
              </Button>
            </div>
          </div>
        ) : null}
      </Modal>
    </section>
  );
}

function JoinerName({ label }: { label: string }) {
  const { t } = useLingui();
  return (
    <p className="text-xs text-muted-foreground">{t`It calls itself "${label}". Only the symbols above prove who it is.`}</p>
  );
}

function DeviceRow({
  device,
  own,
  asking,
  onAsk,
  onCancel,
  onRemove,
}: {
  device: RosterDevice;
  own: boolean;
  asking: boolean;
  onAsk: () => void;
  onCancel: () => void;
  onRemove: () => void;
}) {
  const { t } = useLingui();
  const name = device.label || t`Unnamed device`;
  const key = shortKey(device.publicKey);
  const added = formatDate(device.addedAt);
  const removeName = device.label || t`device`;
  return (
    <li className="flex items-center gap-3 py-2">
      <div className="min-w-0 flex-1">
        <p className="flex flex-wrap items-center gap-2 text-sm text-foreground">
          <span className="truncate">{name}</span>
          {own ? <Badge>{t`This device`}</Badge> : null}
          {!device.sigKey ? <Badge warn>{t`Unsigned`}</Badge> : null}
        </p>
        <p className="text-xs text-muted-foreground tabular-nums">{t`${key} · added ${added}`}</p>
      </div>
      {own ? null : asking ? (
        <div className="flex shrink-0 gap-2">
          <Button variant="destructive" size="sm" onClick={onRemove}>
            {t`Remove`}
          </Button>
          <Button size="sm" onClick={onCancel}>
            {t`Cancel`}
          </Button>
        </div>
      ) : (
        <Button variant="ghost" size="icon" aria-label={t`Remove ${removeName}`} onClick={onAsk}>
          <TrashIcon />
        </Button>
      )}
    </li>
  );
}

function Badge({ warn = false, children }: { warn?: boolean; children: string }) {
  return (
    <span
      className={
        warn
          ? 'rounded-full bg-destructive/10 px-2 py-0.5 text-[11px] text-destructive'
          : 'rounded-full bg-primary/10 px-2 py-0.5 text-[11px] text-primary'
      }
    >
      {children}
    </span>
  );
}

function CodeDialog({
  code,
  secondsLeft,
  expired,
  failure,
  attempt,
  onClose,
  onCopy,
  onRegenerate,
}: {
  code: string;
  secondsLeft: number | undefined;
  expired: boolean;
  failure: string | undefined;
  attempt: string | undefined;
  onClose: () => void;
  onCopy: () => void;
  onRegenerate: () => void;
}) {
  const { t } = useLingui();
  const left = minutesSeconds(secondsLeft ?? 0);
  return (
    <div className="flex flex-col gap-4 p-5">
      <div className="flex items-center justify-between gap-2">
        <h2 className="text-base font-semibold">{t`Add a device`}</h2>
        <Button variant="ghost" size="icon" aria-label={t`Close`} onClick={onClose}>
          <CloseIcon />
        </Button>
      </div>
      {failure !== undefined ? (
        <div role="alert" className="flex flex-col gap-2">
          <p className="text-sm font-medium">{t`Pairing didn't complete.`}</p>
          <p className="text-sm text-muted-foreground">{failure}</p>
          <div>
            <Button variant="primary" onClick={onRegenerate}>{t`Generate a new code`}</Button>
          </div>
        </div>
      ) : expired ? (
        <div role="alert" className="flex flex-col gap-2">
          <p className="text-sm font-medium">{t`This code has expired.`}</p>
          <p className="text-sm text-muted-foreground">{t`Codes are short-lived on purpose. Generate a new one when your other device is ready to scan it.`}</p>
          <div>
            <Button variant="primary" onClick={onRegenerate}>{t`Generate a new code`}</Button>
          </div>
        </div>
      ) : (
        <>
          <p className="text-sm text-muted-foreground">{t`Scan this on your other device, or copy the code below. Keep it private: anyone who sees it while this window is open could try to join. You'll confirm a matching number on both devices before anything is sent.`}</p>
          <div className="flex justify-center">
            <QrCode value={code} size={320} margin={2} label={t`Pairing code`} />
          </div>
          <div className="flex gap-2">
            <input
              readOnly
              aria-label={t`Pairing code`}
              value={code}
              onFocus={(e) => e.currentTarget.select()}
              className="min-w-0 flex-1 rounded-lg border border-border bg-card px-3 py-2 font-mono text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring"
            />
            <Button onClick={onCopy}>{t`Copy`}</Button>
          </div>
          <p className="text-xs text-muted-foreground tabular-nums">{t`Expires in ${left} · keep this window open until pairing finishes`}</p>
          {attempt ? (
            <p role="status" className="text-xs text-destructive">
              {attempt}
            </p>
          ) : null}
        </>
      )}
    </div>
  );
}

function PasswordDialog({
  open,
  onCancel,
  verify,
  onConfirmed,
}: {
  open: boolean;
  onCancel: () => void;
  verify: (password: string) => Promise<boolean>;
  onConfirmed: (password: string) => void;
}) {
  const { t } = useLingui();
  const [text, setText] = useState('');
  const [error, setError] = useState<string | undefined>();
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) {
      setText('');
      setError(undefined);
      setBusy(false);
    }
  }, [open]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(undefined);
    try {
      if (await verify(text)) onConfirmed(text);
      else setError(t`Incorrect master password`);
    } catch (failure) {
      setError(describeError(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={open} onClose={onCancel}>
      <form noValidate onSubmit={(e) => void submit(e)} className="flex flex-col gap-4 p-5">
        <h2 className="text-base font-semibold">{t`Confirm it's you`}</h2>
        <p className="text-sm text-muted-foreground">{t`Enter your master password to authorize the new device. This proves the request came from you, not just a device that was already unlocked.`}</p>
        <PasswordInput label={t`Master password`} value={text} onChange={(e) => setText(e.target.value)} autoFocus />
        {error ? (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        ) : null}
        <div className="flex justify-end gap-2">
          <Button onClick={onCancel}>{t`Cancel`}</Button>
          <Button type="submit" variant="primary" disabled={busy || text === ''}>
            {t`Continue`}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
