// The desktop platform object: every member maps to one native command or one shell plugin call, converts byte
// values, and keeps the little page-side state (meta subscribers, lock-state listeners, the clipboard timer, the
// application version, the setup opener).
import { createClipboard } from './clipboard';
import type { HttpResponse } from './commands';
import { createSyncKeys, DEVICE_KEYPAIR_KEY, noDeviceSync, SIGNING_KEY_KEY, type DeviceSyncEngine } from './deviceSync';
import { Listeners } from './listeners';
import { withReadableSaveError } from './readable-errors';
import { isAppPage, isRenewedPage } from './renewed-page';
import { shellPlugins as defaultPlugins, type ShellPlugins } from './shellPlugins';
import { invoke, invokeJsonBytes, listen } from './transport';
import { createUpdater, updaterPlugin, type UpdaterPlugin } from './updates';
import type {
  BackupAuth,
  BackupSender,
  BackupTargetRef,
  ByteValues,
  HttpRequest,
  HttpResult,
  Platform,
  PlatformUpdates,
  SetupScreen,
} from './types';

export const APP_NAME = 'Corvane';
export const ACTIVE_VAULT_KEY = 'active-vault';
export const PASSKEY_PROVIDER_UNWIRED = 'Passkey provider' + ' is not wired on desktop yet';
export const PASSKEY_ASSERTION_UNWIRED = 'Passkey assertion' + ' is not wired on desktop yet';
export const AUTOFILL_UNWIRED = 'Autofill is not wired on desktop yet';

export type SetupOpener = (screen?: SetupScreen) => void;

/** The desktop object with the page-internal operations that only the main page's own code calls. */
export interface DesktopPlatform extends Platform {
  readonly target: 'desktop';
  /** Told false after this object's unlocks and true after its `crypto.lock`; returns the remover. */
  onLockStateChange(listener: (locked: boolean) => void): () => void;
  /** Device sync calls this after a merge wrote a changed vault file. */
  notifyExternalChange(): void;
  registerSetupOpener(opener: SetupOpener): () => void;
  /** Boot: reads the application version and whether the program updates itself. */
  loadShellInfo(): Promise<void>;
  /** Fed from the "Clipboard auto-clear" preference. */
  setClipboardClearSeconds(seconds: unknown): void;
  attachDeviceSync(engine: DeviceSyncEngine): void;
  attachUpdater(updater: PlatformUpdates): void;
}

export interface DesktopPlatformOptions {
  plugins?: ShellPlugins;
  updater?: UpdaterPlugin;
  userAgent?: () => string;
}

const bytes = (values: ByteValues): Uint8Array => (values instanceof Uint8Array ? values : Uint8Array.from(values));

function toHttpResult({ status, body }: HttpResponse): HttpResult {
  return { status, ok: status >= 200 && status <= 299, body };
}

function toHttpArgs({ method, url, headers, body }: HttpRequest) {
  return { method, url, headers: headers ?? {}, body: body ? bytes(body) : null };
}

// An optional vault id is left out of the arguments when the caller gives none.
const vaultArg = (vaultId: string | undefined) => (vaultId === undefined ? {} : { vaultId });

export function deviceLabelFor(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes('windows')) return 'Windows desktop';
  if (ua.includes('linux')) return 'Linux desktop';
  if (ua.includes('macintosh') || ua.includes('mac os x')) return 'Mac desktop';
  return 'Desktop app';
}

export function createDesktopPlatform(options: DesktopPlatformOptions = {}): DesktopPlatform {
  const plugins = options.plugins ?? defaultPlugins;
  const userAgent = options.userAgent ?? (() => navigator.userAgent);

  const metaSubscribers = new Map<string, Listeners>();
  const lockListeners = new Listeners<[locked: boolean]>();
  const externalLockListeners = new Listeners();
  const externalChangeListeners = new Listeners();
  const clipboard = createClipboard(plugins.clipboard);
  const syncKeys = createSyncKeys();
  let deviceSync = noDeviceSync;
  let updater: PlatformUpdates | undefined = createUpdater(options.updater ?? updaterPlugin, plugins.process);
  let setupOpener: SetupOpener | undefined;
  let version = '0.0.0';
  let selfUpdatable = false;

  const notifyMeta = (key: string) => metaSubscribers.get(key)?.notify();

  const storage: Platform['storage'] = {
    hasVaultHandle: (vaultId) => invoke('storage_has_vault', vaultArg(vaultId)),
    readVaultBlob: (vaultId) => invoke('storage_read_vault', vaultArg(vaultId)),
    readVaultHead: (vaultId) => invoke('storage_read_vault_head', vaultArg(vaultId)),
    writeVaultBlob: (blob, vaultId) =>
      withReadableSaveError(async () => {
        await invoke('storage_write_vault', { blob: bytes(blob), ...vaultArg(vaultId) });
      }),
    restoreVaultFromBackup: (vaultId) =>
      withReadableSaveError(() => invoke('storage_restore_vault_backup', vaultArg(vaultId))),
    readVaultBackup: (vaultId) => invoke('storage_read_vault_backup', vaultArg(vaultId)),
    writeVaultEntries: (payload, vaultId) =>
      withReadableSaveError(async () => {
        await invoke('storage_write_vault_entries', { payload, ...vaultArg(vaultId) });
      }),
    openVaultEntries: (iv, vaultId, how) =>
      (how?.asText ? invokeJsonBytes : invoke)('storage_open_vault_entries', { iv, ...vaultArg(vaultId) }),
    deleteVaultBlob: async (vaultId) => {
      await invoke('storage_delete_vault', { vaultId });
    },
    getMeta: async (key) => {
      const value = await invoke('storage_get_meta', { key });
      return value === null ? undefined : value;
    },
    setMeta: async (key, value) => {
      await withReadableSaveError(() => invoke('storage_set_meta', { key, value }));
      notifyMeta(key);
    },
    removeMeta: async (key) => {
      await withReadableSaveError(() => invoke('storage_remove_meta', { key }));
      notifyMeta(key);
    },
    subscribeMeta: (key, callback) => {
      let set = metaSubscribers.get(key);
      if (!set) {
        set = new Listeners();
        metaSubscribers.set(key, set);
      }
      const remove = set.add(callback);
      return () => {
        remove();
        if (metaSubscribers.get(key)?.size === 0) metaSubscribers.delete(key);
      };
    },
  };

  const unlocked = () => lockListeners.notify(false);

  const crypto: Platform['crypto'] = {
    generateVek: async () => {
      const vek = await invoke('crypto_generate_vek');
      unlocked();
      return vek;
    },
    unlockWithVek: async (vekB64) => {
      await invoke('crypto_unlock_with_vek', { vekB64 });
      unlocked();
    },
    exportVek: () => invoke('crypto_export_vek'),
    rotateVek: () => invoke('crypto_rotate_vek'),
    lock: async () => {
      await invoke('crypto_lock');
      lockListeners.notify(true);
      externalLockListeners.notify();
    },
    isLocked: () => invoke('crypto_is_locked'),
    onExternalLock: (listener) => externalLockListeners.add(listener),
    onExternalChange: (listener) => externalChangeListeners.add(listener),
    generateSalt: () => invoke('crypto_generate_salt'),
    generateSlotId: () => invoke('crypto_generate_slot_id'),
    wrapVekPassword: ({ password, saltB64, slotIdB64, magicVersion }) =>
      invoke('crypto_wrap_vek_password', { password, saltB64, slotIdB64, magicVersion: bytes(magicVersion) }),
    unwrapVekPassword: async (args) => {
      const { password, saltB64, slotIdB64, verifierB64, wrapIvB64, wrappedVekB64, magicVersion } = args;
      const ok = await invoke('crypto_unwrap_vek_password', {
        password,
        saltB64,
        slotIdB64,
        verifierB64,
        wrapIvB64,
        wrappedVekB64,
        magicVersion: bytes(magicVersion),
      });
      if (ok) unlocked();
      return ok;
    },
    verifyPasswordSlot: ({ password, saltB64, slotIdB64, verifierB64, magicVersion }) =>
      invoke('crypto_verify_password_slot', {
        password,
        saltB64,
        slotIdB64,
        verifierB64,
        magicVersion: bytes(magicVersion),
      }),
    wrapVekWebauthn: ({ hmacSecretB64, slotIdB64, magicVersion }) =>
      invoke('crypto_wrap_vek_webauthn', { hmacSecretB64, slotIdB64, magicVersion: bytes(magicVersion) }),
    unwrapVekWebauthn: async (args) => {
      const { hmacSecretB64, slotIdB64, verifierB64, wrapIvB64, wrappedVekB64, magicVersion } = args;
      const ok = await invoke('crypto_unwrap_vek_webauthn', {
        hmacSecretB64,
        slotIdB64,
        verifierB64,
        wrapIvB64,
        wrappedVekB64,
        magicVersion: bytes(magicVersion),
      });
      if (ok) unlocked();
      return ok;
    },
    verifyWebauthnSlot: ({ hmacSecretB64, slotIdB64, verifierB64, magicVersion }) =>
      invoke('crypto_verify_webauthn_slot', {
        hmacSecretB64,
        slotIdB64,
        verifierB64,
        magicVersion: bytes(magicVersion),
      }),
    encryptEntry: (plaintextJson) => invoke('crypto_encrypt_entry', { plaintextJson }),
    encryptEntries: (plaintexts) => invoke('crypto_encrypt_entries', { plaintexts }),
    decryptEntry: (payload) => invoke('crypto_decrypt_entry', { payload }),
    decryptEntries: (payloads) => invoke('crypto_decrypt_entries', { payloads }),
    encryptWithVek: (plaintext) => invoke('crypto_encrypt_with_vek', { plaintext }),
    decryptWithVek: (iv, ciphertext) => invoke('crypto_decrypt_with_vek', { iv, ciphertext }),
    openEntries: (iv, ciphertext) => invoke('crypto_open_entries', { iv, ciphertext }),
    sealEntries: (payload) => invoke('crypto_seal_entries', { payload }),
    // These two throw at the call itself, not through a rejected promise.
    passkeyMakeCredential: () => {
      throw new Error(PASSKEY_PROVIDER_UNWIRED);
    },
    passkeyGetAssertion: () => {
      throw new Error(PASSKEY_ASSERTION_UNWIRED);
    },
    passkeyImportPkcs8: (pkcs8B64) => invoke('crypto_passkey_import_pkcs8', { pkcs8B64 }),
    openKdbx: ({ fileB64, password, keyfileB64 }) => invoke('crypto_open_kdbx', { fileB64, password, keyfileB64 }),
  };

  const autofill: Platform['autofill'] = {
    setIndex: async (entries) => {
      await invoke('link_set_index', { entries });
    },
    clearIndex: async () => {
      await invoke('link_clear_index');
    },
    query: async () => ({ logins: [], cards: [], otps: [], locked: false, hasPotentialMatch: false }),
    fetchFill: async () => {
      throw new Error(AUTOFILL_UNWIRED);
    },
  };

  function sendBackupRequest(vaultId: string, targetId: string, auth: BackupAuth, request: HttpRequest) {
    return invoke('backup_send', { vaultId, targetId, auth, ...toHttpArgs(request) }).then(toHttpResult);
  }

  const sender = (send: BackupSender['send']): BackupSender => ({ send });
  const regionOf = (target: BackupTargetRef) => target.region ?? '';

  const backupCreds: Platform['backupCreds'] = {
    status: async () =>
      (await invoke('backup_creds_tier')) === 'none'
        ? { unattended: false, reason: 'no-credential-store' }
        : { unattended: true },
    save: async (vaultId, targetId, secrets, origin) => {
      await invoke('backup_creds_save', { vaultId, targetId, origin, secrets: JSON.stringify(secrets) });
    },
    remove: async (vaultId, targetId) => {
      await invoke('backup_creds_remove', { vaultId, targetId });
    },
    transport: (vaultId, target) => {
      const auth: BackupAuth = target.provider === 's3' ? { kind: 's3', region: regionOf(target) } : { kind: 'basic' };
      return sender((request) => sendBackupRequest(vaultId, target.id, auth, request));
    },
    transportWithSecrets: (target, secrets) => {
      // A missing secret is left out, so native code refuses the request naming it rather than signing with nothing.
      const secret = (name: string) => secrets[name] as string;
      const auth: BackupAuth =
        target.provider === 's3'
          ? {
              kind: 's3Inline',
              region: regionOf(target),
              accessKeyId: secret('accessKeyId'),
              secretAccessKey: secret('secretAccessKey'),
            }
          : { kind: 'basicInline', username: secret('username'), password: secret('password') };
      return sender((request) => sendBackupRequest('', target.id, auth, request));
    },
    sendBackupRequest,
  };

  let shownTold = false;
  const shell: Platform['shell'] = {
    appName: APP_NAME,
    deviceLabel: () => deviceLabelFor(userAgent()),
    get version() {
      return version;
    },
    openSetup: async (screen) => {
      setupOpener?.(screen);
    },
    exportBytes: async (suggestedName, data) => {
      const path = await plugins.dialog.save({ defaultPath: suggestedName });
      if (path === null) return null;
      await invoke('shell_export_bytes', { path, bytes: bytes(data) });
      return path;
    },
    getCurrentTabOrigin: async () => null,
    matchCurrentTab: async () => [],
    scanQrFromActiveTab: async () => null,
    popOut: async () => {},
    consumeHandoff: async () => null,
    isDetached: () => false,
    flushPendingCornerCapture: async () => false,
    firstScreenShown: () => {
      // Once: this page's later lock screens are drawn while the next fresh page loads.
      if (shownTold || !isRenewedPage()) return;
      shownTold = true;
      // After the frame that holds the screen, not before it.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          invoke('shell_page_shown').catch((e: unknown) => console.warn('[shell] the fresh page was not shown:', e));
        }),
      );
    },
    releaseLockedPage: async () => {
      if (!isAppPage()) return;
      // The shell shows the theme's background until the fresh page paints.
      await invoke('shell_page_locked', { dark: document.documentElement.classList.contains('dark') });
    },
    get updates() {
      return selfUpdatable ? updater : undefined;
    },
    updatesManagedExternally: () => !selfUpdatable,
    autostart: {
      isEnabled: () => plugins.autostart.isEnabled(),
      setEnabled: (on) => (on ? plugins.autostart.enable() : plugins.autostart.disable()),
    },
    onNavigateRequest: (handler) =>
      listen('navigate', (payload) => {
        const href = (payload as { href?: unknown } | null)?.href;
        if (typeof href === 'string') handler(href);
      }),
    setActiveVault: async (vaultId) => {
      await deviceSync.stopSyncForOtherVault(vaultId);
      if (vaultId === null) await storage.removeMeta(ACTIVE_VAULT_KEY);
      else await storage.setMeta(ACTIVE_VAULT_KEY, vaultId);
    },
    getActiveVault: async () => {
      const id = await storage.getMeta(ACTIVE_VAULT_KEY);
      return typeof id === 'string' ? id : null;
    },
    ...syncKeys,
    resetSyncState: async () => {
      await deviceSync.stopSyncSpike();
      if (deviceSync.forgetRelaySettings) await deviceSync.forgetRelaySettings();
      else {
        await storage.removeMeta('sync.relay');
        await storage.removeMeta('sync.iceUrl');
      }
      // Without a credential store no key pair was ever kept, so there is nothing to delete: a first vault must
      // not fail on a desktop without a keyring.
      if ((await invoke('backup_creds_tier')) === 'none') return;
      await invoke('secure_delete', { key: DEVICE_KEYPAIR_KEY });
      await invoke('secure_delete', { key: SIGNING_KEY_KEY });
    },
    stopSyncSpike: () => deviceSync.stopSyncSpike(),
    stopEnrollInvite: () => deviceSync.stopEnrollInvite(),
    onSyncStatus: (callback) => deviceSync.onSyncStatus(callback),
    onSyncEvent: (callback) => deviceSync.onSyncEvent(callback),
    startEnrollInvite: (...args) => deviceSync.startEnrollInvite(...args),
    startEnrollJoin: (...args) => deviceSync.startEnrollJoin(...args),
    approveEnrollment: (...args) => deviceSync.approveEnrollment(...args),
    getPendingEnrollApproval: () => deviceSync.getPendingEnrollApproval(),
  };

  const pairing: Platform['pairing'] = {
    begin: () => invoke('pairing_begin'),
    cancel: async () => {
      await invoke('pairing_cancel');
    },
    isOpen: () => invoke('pairing_is_open'),
    list: () => invoke('pairing_list'),
    identity: () => invoke('pairing_public_key'),
    forget: (publicKey) => invoke('pairing_forget', { publicKey }),
    armSyncInvite: async (payload, ttlMs) => {
      await invoke('link_arm_sync_invite', { payload, ttlMs });
    },
    clearSyncInvite: async () => {
      await invoke('link_clear_sync_invite');
    },
  };

  return {
    target: 'desktop',
    storage,
    crypto,
    autofill,
    shell,
    clipboard: { copy: (text) => clipboard.copy(text) },
    pairing,
    backupCreds,
    http: {
      send: async (request) => toHttpResult(await invoke('http_send', toHttpArgs(request))),
    },
    onLockStateChange: (listener) => lockListeners.add(listener),
    notifyExternalChange: () => externalChangeListeners.notify(),
    registerSetupOpener: (opener) => {
      setupOpener = opener;
      return () => {
        if (setupOpener === opener) setupOpener = undefined;
      };
    },
    // The two questions go out together: the first screen waits for both.
    loadShellInfo: async () => {
      await Promise.all([
        plugins.app.version().then(
          (v) => (version = v),
          (e: unknown) => console.warn('application version unavailable:', e instanceof Error ? e.message : e),
        ),
        invoke('self_updatable').then(
          (v) => (selfUpdatable = v === true),
          () => (selfUpdatable = false),
        ),
      ]);
    },
    setClipboardClearSeconds: (seconds) => clipboard.setClearSeconds(seconds),
    attachDeviceSync: (engine) => {
      deviceSync = engine;
    },
    attachUpdater: (next) => {
      updater = next;
    },
  };
}

/** The one object of the main page. */
export const desktopPlatform: DesktopPlatform = createDesktopPlatform();
