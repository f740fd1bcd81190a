// The vault session outside React: the state of the active vault (locked or open, its decrypted entries and slot
// flags), the operations that open, load and lock it, and the entry actions bound to its engine. The provider
// renders its snapshots; the lifecycle actions (create, delete, credentials) work on it through `SessionInternals`,
// the narrow face declared beside them.
import { encodeBase64 } from '../core/encoding/base64';
import { JsonBytes } from '../core/encoding/json-text';
import {
  createSerialQueue,
  createVaultEngine,
  emptyEntriesState,
  getPasswordSlot,
  getRecoverySlots,
  getWebauthnSlots,
  HybridClock,
  loadDeviceId,
  normalizeRecoveryCode,
  INVALID_PAYLOAD_TEXT,
  isNotPlainFile,
  openEntriesPayload,
  openWithSnapshotFallback,
  pagesPayloadSteps,
  parseEntriesPayload,
  readWithSnapshotFallback,
  type EntriesState,
  type LoginEntry,
  type SerialQueue,
  type SyncedSettings,
  type VaultBlob,
  type VaultEngine,
  type VaultEntry,
  vaultWriteQueue,
} from '../core/vault';
import type { Platform } from '../platform/types';
import { createSlicer, isSlicedWorkStopped, runSliced, type Slicer } from '../core/scheduling/slices';
import { isAliasConfig } from '../core/prefs/alias-config';
import { noDeviceSyncModule, type DeviceSyncModule, type JoinMethod, type SyncGroupActions } from './deviceSync';
import { errorText, sessionTexts } from './messages';
import { bindVaultStorage, UNREGISTERED_VAULT_ID, vaultScopedKey, type VaultBoundStorage } from './registry';
import type { VaultRegistryStore } from './registry-store';
import type { SessionInternals } from './session-internals';
import { unwrapArgs } from './slot-args';
import { initialVaultState, type VaultState, type WebauthnKeyInfo } from './types';
import { readDecodedVault, readLiveVault, VaultReadError, type DecodedVault } from './vault-read';

export const SECURITY_KEY_LABELS_KEY = 'pref.securityKeyLabels';
const DEVICE_ID_KEY = 'sync.deviceId';

export interface SessionSnapshot {
  state: VaultState;
  /** The synced settings of the open vault; absent while locked. */
  settings: SyncedSettings | undefined;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export class VaultSession implements SessionInternals {
  readonly platform: Platform;
  readonly registry: VaultRegistryStore;

  private snapshot: SessionSnapshot = { state: initialVaultState, settings: undefined };
  private readonly listeners = new Set<() => void>();
  private held: EntriesState = emptyEntriesState();
  private readonly queue: SerialQueue = createSerialQueue();
  // Bumped by every lock and every change of the active vault: results of work started before are dropped.
  private epoch = 0;
  private checkRun = 0;
  private registryKey: string | undefined;
  private heldVault: string | undefined;
  private clock: { vault: string | null; clock: Promise<HybridClock> } | undefined;
  private engineFor: { vault: string | undefined; engine: VaultEngine } | undefined;
  private recordedActive: string | undefined;
  private readonly signed = new Set<string>();
  private aliasSettings: SyncedSettings | undefined | null = null;
  private join: Promise<void> | undefined;

  private readonly deviceSync: DeviceSyncModule;
  // How a load gives the main thread back between its slices; tests give their own yield and clock.
  private readonly slicing: Omit<Partial<Slicer>, 'wanted'>;

  constructor(
    platform: Platform,
    registry: VaultRegistryStore,
    deviceSync: DeviceSyncModule = noDeviceSyncModule,
    slicing: Omit<Partial<Slicer>, 'wanted'> = {},
  ) {
    this.platform = platform;
    this.registry = registry;
    this.deviceSync = deviceSync;
    this.slicing = slicing;
  }

  // --- store ---------------------------------------------------------------------------------------------------

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly getSnapshot = (): SessionSnapshot => this.snapshot;

  getState(): VaultState {
    return this.snapshot.state;
  }

  setState(patch: Partial<VaultState>): void {
    const before = this.snapshot.state;
    const state = { ...before, ...patch };
    if (before.isLocked && !state.isLocked) state.lockedByUser = false;
    this.publish({ ...this.snapshot, state });
    if (before.isLocked !== state.isLocked) this.afterLockChange();
  }

  private publish(snapshot: SessionSnapshot): void {
    this.snapshot = snapshot;
    this.recordActiveVault();
    this.writeAliasConfigured();
    for (const listener of [...this.listeners]) listener();
  }

  entriesState(): EntriesState {
    return this.held;
  }

  private adopt(state: EntriesState): void {
    this.held = state;
    this.publish({ state: { ...this.snapshot.state, entries: state.entries }, settings: state.settings });
  }

  private dropEntries(): void {
    this.epoch++;
    this.held = emptyEntriesState();
    // The engine's serialised entries go with them.
    this.engineFor?.engine.forget();
    this.publish({ state: { ...this.snapshot.state, entries: [] }, settings: undefined });
  }

  adoptNewVault(): void {
    this.epoch++;
    this.held = emptyEntriesState();
    this.engineFor?.engine.forget();
    this.publish({ state: { ...this.snapshot.state, entries: [] }, settings: undefined });
    this.setState({ hasVault: true, fileMissing: false, isLocked: false });
  }

  // --- wiring --------------------------------------------------------------------------------------------------

  /** Registers the session's listeners and runs the first check; returns the function that stops them. */
  start(): () => void {
    const { crypto } = this.platform;
    const stops = [
      this.registry.subscribe(() => this.onRegistryChange()),
      crypto.onExternalLock(() => {
        this.dropEntries();
        this.setState({ isLocked: true });
      }),
      crypto.onExternalChange(() => {
        if (this.snapshot.state.isLocked) return;
        this.loadAndAdopt().catch((e: unknown) => console.warn('[vault] reload after an outside change failed:', e));
      }),
    ];
    this.registryKey = undefined;
    this.onRegistryChange();
    return () => {
      this.checkRun++;
      for (const stop of stops) stop();
    };
  }

  private onRegistryChange(): void {
    const { ready, activeId, vaults } = this.registry.getSnapshot();
    if (!ready) return;
    const key = `${activeId ?? ''}|${vaults.length}`;
    if (key === this.registryKey) return;
    this.registryKey = key;
    if (activeId !== this.heldVault) {
      // Another vault: whatever was open belongs to the one before.
      this.heldVault = activeId;
      if (this.held.entries.length || !this.snapshot.state.isLocked) this.dropEntries();
      this.setState({ isLocked: true });
    }
    void this.firstCheck();
  }

  activeId(): string | undefined {
    return this.registry.getSnapshot().activeId;
  }

  storage(): VaultBoundStorage {
    return bindVaultStorage(this.platform.storage, this.activeId());
  }

  private crypto(): Platform['crypto'] {
    const { crypto } = this.platform;
    const id = this.activeId();
    return crypto.withVault && id !== undefined ? crypto.withVault(id) : crypto;
  }

  engine(): VaultEngine {
    const vault = this.activeId();
    if (!this.engineFor || this.engineFor.vault !== vault) {
      const storage = bindVaultStorage(this.platform.storage, vault);
      const engine = createVaultEngine({
        crypto: this.crypto(),
        storage,
        autofill: this.platform.autofill,
        readDecodedBlob: () => readDecodedVault(storage),
        clock: () => this.ensureClock(),
        ...(vault !== undefined ? { writeQueue: vaultWriteQueue(vault) } : {}),
      });
      this.engineFor?.engine.forget();
      this.engineFor = { vault, engine };
    }
    return this.engineFor.engine;
  }

  exclusive<T>(task: () => Promise<T>): Promise<T> {
    return this.queue.run(task);
  }

  supersedeCheck(): void {
    this.checkRun++;
    this.setState({ ready: true });
  }

  // Effects that follow the state.
  private recordActiveVault(): void {
    const id = this.activeId();
    if (this.snapshot.state.isLocked || id === undefined) {
      this.recordedActive = undefined;
      return;
    }
    if (this.recordedActive === id) return;
    this.recordedActive = id;
    this.platform.shell.setActiveVault(id).catch((e: unknown) => console.warn('[vault] active vault not recorded:', e));
  }

  private writeAliasConfigured(): void {
    const { settings, state } = this.snapshot;
    const id = this.activeId();
    if (state.isLocked || id === undefined) {
      this.aliasSettings = null;
      return;
    }
    if (settings === this.aliasSettings) return;
    this.aliasSettings = settings;
    const configured = isAliasConfig(settings?.['pref.aliasProvider']?.value);
    this.platform.storage.setMeta(vaultScopedKey('alias.configured', id), configured).catch(() => {});
  }

  private afterLockChange(): void {
    const id = this.activeId();
    if (this.snapshot.state.isLocked || id === undefined || this.signed.has(id)) return;
    this.syncGroup()
      .ensureOwnEntrySigned()
      .then(
        () => this.signed.add(id),
        (e: unknown) => console.warn('[vault] roster signature backfill failed; will retry on next unlock:', e),
      );
  }

  // --- reading -------------------------------------------------------------------------------------------------

  readDecodedBlob(): Promise<DecodedVault> {
    return readDecodedVault(this.storage());
  }

  async refreshSlotMetadata(): Promise<DecodedVault | undefined> {
    const storage = this.storage();
    try {
      const [decoded, labels] = await Promise.all([
        readDecodedVault(storage, true),
        storage.getMeta(SECURITY_KEY_LABELS_KEY),
      ]);
      const { blob } = decoded;
      const names = isRecord(labels) ? labels : {};
      const webauthnKeys: WebauthnKeyInfo[] = getWebauthnSlots(blob).map((slot) => {
        const slotId = encodeBase64(slot.slotId);
        const label = names[slotId];
        return {
          slotId,
          credentialId: encodeBase64(slot.credentialId),
          label: typeof label === 'string' ? label : undefined,
        };
      });
      this.setState({
        webauthnKeys,
        hasWebauthnSlot: webauthnKeys.length > 0,
        hasPasswordSlot: getPasswordSlot(blob) !== null,
        hasRecoveryCode: getRecoverySlots(blob).length > 0,
        vaultError: null,
      });
      return decoded;
    } catch (e) {
      console.error('[vault] could not read vault for slot metadata:', e);
      this.setState({
        webauthnKeys: [],
        hasWebauthnSlot: false,
        hasPasswordSlot: false,
        hasRecoveryCode: false,
        vaultError: errorText(e),
      });
      return undefined;
    }
  }

  ensureClock(): Promise<HybridClock> {
    const vault = this.activeId() ?? null;
    if (!this.clock || this.clock.vault !== vault) {
      const key = this.registry.syncKey(DEVICE_ID_KEY);
      const { storage } = this.platform;
      const clock = loadDeviceId(
        () => storage.getMeta(key),
        (id) => storage.setMeta(key, id),
      ).then((node) => new HybridClock(node));
      // A failed read is not kept: the next call tries again.
      clock.catch(() => {
        if (this.clock?.clock === clock) this.clock = undefined;
      });
      this.clock = { vault, clock };
    }
    return this.clock.clock;
  }

  async rotateDeviceId(): Promise<void> {
    await this.platform.storage.removeMeta(this.registry.syncKey(DEVICE_ID_KEY));
    this.clock = undefined;
  }

  private async pushAutofillIndex(
    entries: readonly VaultEntry[],
    lease: { lease?: unknown },
    slicer: Slicer,
  ): Promise<void> {
    const { autofill } = this.platform;
    // Through the engine, which keeps each entry's record for the saves that follow.
    const projection = await runSliced(this.engine().autofillIndexSteps(entries), slicer);
    try {
      await ('lease' in lease ? autofill.setIndex(projection, lease.lease) : autofill.setIndex(projection));
    } catch (e) {
      console.warn('[vault] autofill index not updated for this load:', e);
    }
  }

  /**
   * Decrypts the entries of the file, pushing their projection to the quick-search index. `read`: the file as the
   * caller has just read it, so one unlock reads and decodes it once; without it the file is read here. The page's
   * part runs in slices that give the main thread back; a lock or another vault meanwhile (a new epoch) stops it with
   * `SlicedWorkStopped`, and nothing it opened is kept.
   */
  private async loadEntries(epoch: number, read?: DecodedVault): Promise<EntriesState> {
    const slicer = createSlicer({ ...this.slicing, wanted: () => epoch === this.epoch });
    const { autofill } = this.platform;
    const crypto = this.crypto();
    const storage = this.storage();
    let lease: { lease?: unknown } = {};
    if (autofill.beginIndexUpdate) {
      try {
        lease = { lease: await autofill.beginIndexUpdate() };
      } catch (e) {
        console.warn('[vault] no autofill index lease for this load:', e);
      }
    }
    // A read of the file's head serves only where the entries are opened in place.
    const whole = read?.omitted && !(crypto.openEntries && storage.openVaultEntries) ? undefined : read;
    const { blob, omitted } = whole ?? (await readDecodedVault(storage));
    let state = emptyEntriesState();
    if ((blob.entriesCiphertext.length > 0 || omitted) && crypto.openEntries) {
      let iv;
      ({ state, iv } = await this.openInOnePass(
        crypto.openEntries.bind(crypto),
        blob,
        storage,
        omitted !== undefined,
        slicer,
      ));
      // The first save after opening need not open the file again while it is still this one.
      if (epoch === this.epoch) this.engine().opened(state, iv);
    } else if (blob.entriesCiphertext.length > 0) {
      const onRestored = () => console.warn('[vault] entries failed to decrypt; restoring the verified snapshot');
      const text = await readWithSnapshotFallback({ crypto, storage, onRestored }, blob);
      let payload;
      try {
        payload = parseEntriesPayload(text);
      } catch (e) {
        console.error('[vault] entries payload failed to decode:', e);
        throw new Error(sessionTexts.incompatiblePayload());
      }
      const clock = await this.ensureClock();
      for (const record of payload.entries) clock.witness(record.hlc);
      for (const record of payload.tombstones) clock.witness(record.hlc);
      ({ state } = await openEntriesPayload(crypto, payload));
    }
    await this.pushAutofillIndex(state.entries, lease, slicer);
    // Locked while loading: the lock has emptied the index already, and this push must not refill it.
    if (epoch !== this.epoch) await autofill.clearIndex().catch(() => {});
    return state;
  }

  // The payload and its entries opened natively in one call. A payload that opens but is not of the right form is
  // not replaced by the backup copy: the file is one this version cannot read, as when the payload is read here.
  private async openInOnePass(
    openEntries: NonNullable<Platform['crypto']['openEntries']>,
    blob: VaultBlob,
    storage: VaultBoundStorage,
    headOnly: boolean,
    slicer: Slicer,
  ): Promise<{ state: EntriesState; iv: Uint8Array }> {
    const onRestored = () => console.warn('[vault] entries failed to decrypt; restoring the verified snapshot');
    // The IV of the payload that opened: the live file's, or the backup copy's that replaced it.
    let iv = blob.entriesIv;
    // The live file is opened where it lies while it is still the file read here; a backup copy, or a file that
    // has changed since, crosses as bytes.
    const openLive = async (b: VaultBlob): Promise<unknown> => {
      if (b === blob && storage.openVaultEntries) {
        try {
          // As its text: read here in slices, between which the window keeps painting.
          const value = await storage.openVaultEntries(b.entriesIv, undefined, { asText: true });
          iv = b.entriesIv;
          return value;
        } catch (e) {
          if (!isNotPlainFile(e)) throw e;
        }
        // Read as a head only: the entries come now, from the file as it is.
        if (headOnly) b = (await readLiveVault(storage)).blob;
      }
      const value = await openEntries(b.entriesIv, b.entriesCiphertext);
      iv = b.entriesIv;
      return value;
    };
    const opened = await openWithSnapshotFallback({ storage, onRestored }, blob, async (b) => {
      try {
        return { value: await openLive(b) };
      } catch (e) {
        if (e instanceof Error && e.message.startsWith(INVALID_PAYLOAD_TEXT)) return { invalid: e };
        throw e;
      }
    });
    let read;
    try {
      if ('invalid' in opened) throw opened.invalid;
      read = await runSliced(pagesPayloadSteps(opened.value), slicer);
    } catch (e) {
      if (isSlicedWorkStopped(e)) throw e;
      console.error('[vault] entries payload failed to decode:', e);
      throw new Error(sessionTexts.incompatiblePayload());
    } finally {
      // The text holds opened entries: cleared even when a lock stopped the load before it was read.
      if ('value' in opened && opened.value instanceof JsonBytes) opened.value.utf8.fill(0);
    }
    const clock = await this.ensureClock();
    for (const stamp of read.stamps) clock.witness(stamp);
    return { state: read.state, iv };
  }

  async loadAndAdopt(inside = false): Promise<void> {
    const epoch = this.epoch;
    const load = async () => {
      const state = await this.loadEntries(epoch);
      if (epoch === this.epoch) this.adopt(state);
    };
    try {
      await (inside ? load() : this.queue.run(load));
    } catch (e) {
      // Stopped by a lock or another vault: there is nothing of this vault to show any more.
      if (!isSlicedWorkStopped(e)) throw e;
    }
  }

  // --- first check ---------------------------------------------------------------------------------------------

  private async firstCheck(): Promise<void> {
    const run = ++this.checkRun;
    const current = () => run === this.checkRun;
    const storage = this.storage();
    try {
      let exists = await storage.hasVaultHandle();
      let fileMissing = false;
      if (!exists && storage.vaultId !== undefined) {
        // A backup copy alone still opens: the first read makes it the live file again. A record with neither
        // (a vault that was never written, or files deleted by hand) is not a new user's first start.
        exists = (await storage.readVaultBackup()) !== null;
        fileMissing = !exists;
      }
      if (!current()) return;
      this.setState({ hasVault: exists, fileMissing });
      if (!exists) return;
      if (this.registry.getSnapshot().vaults.length === 0) {
        await this.registry.refresh();
        if (!current() || this.registry.getSnapshot().vaults.length > 0) return;
        // Files that no record names are left by a creation cut short before its record was written: no vault.
        // Only the file native storage reads without an id (a vault from before the registry) still counts.
        const unregistered = await storage.hasVaultHandle(UNREGISTERED_VAULT_ID);
        if (current()) this.setState({ hasVault: unregistered });
        return;
      }
      const read = await this.refreshSlotMetadata();
      if (!current()) return;
      const locked = await this.platform.crypto.isLocked();
      if (!current()) return;
      if (locked) {
        if (!this.snapshot.state.isLocked) this.dropEntries();
        this.setState({ isLocked: true });
        return;
      }
      // The native slot still holds a key (the page was reloaded, say): open without asking again.
      const epoch = ++this.epoch;
      try {
        const opened = await this.queue.run(async () => {
          const state = await this.loadEntries(epoch, read);
          if (!current() || epoch !== this.epoch) return false;
          this.adopt(state);
          this.setState({ isLocked: false });
          return true;
        });
        if (!opened) return;
      } catch (e) {
        // Stopped by a lock or another vault: that has put the session where it belongs already.
        if (isSlicedWorkStopped(e)) return;
        console.error('[vault] loadEntries failed on mount; showing unlock screen:', e);
        if (current()) await this.lockAfterFailure();
        return;
      }
      this.platform.shell.flushPendingCornerCapture().catch(() => {});
    } catch (e) {
      if (current()) this.setState({ error: errorText(e) });
    } finally {
      if (current()) this.setState({ ready: true });
    }
  }

  // --- unlock and lock -----------------------------------------------------------------------------------------

  private async readForUnlock(): Promise<DecodedVault> {
    try {
      // The slots are what an unlock reads first; the entries are opened where the file lies.
      return await readDecodedVault(this.storage(), true);
    } catch (e) {
      console.error('[vault] failed to read vault blob:', e);
      if (e instanceof VaultReadError && e.problem === 'newer-version') throw new Error(sessionTexts.newerVersion());
      throw new Error(sessionTexts.openFailed());
    }
  }

  // After a successful unwrap: load from the file as read for the unwrap, or put the key away again and report why
  // not.
  private async openUnwrapped(read: DecodedVault): Promise<void> {
    const epoch = ++this.epoch;
    let opened: boolean;
    try {
      // Adopted inside the queue: an edit queued while the load ran starts from every entry, never from a part.
      opened = await this.queue.run(async () => {
        const state = await this.loadEntries(epoch, read);
        if (epoch !== this.epoch) return false;
        this.adopt(state);
        this.setState({ isLocked: false, hasVault: true, fileMissing: false });
        return true;
      });
    } catch (e) {
      // Stopped by a lock or another vault while it loaded: that has locked the session already.
      if (isSlicedWorkStopped(e)) return;
      await this.lockAfterFailure();
      throw e;
    }
    if (opened) this.platform.shell.flushPendingCornerCapture().catch(() => {});
  }

  readonly unlock = async (password: string, vaultId?: string): Promise<void> => {
    this.setState({ error: null });
    const read = await this.readForUnlock();
    const slot = getPasswordSlot(read.blob);
    if (!slot) throw new Error(sessionTexts.noPasswordSlot());
    const record = vaultId ?? this.activeId();
    if (record !== undefined) await this.platform.shell.setActiveVault(record);
    if (!(await this.crypto().unwrapVekPassword(unwrapArgs(slot, password)))) {
      throw new Error(sessionTexts.wrongPassword());
    }
    await this.openUnwrapped(read);
  };

  readonly unlockWithRecoveryCode = async (code: string): Promise<void> => {
    this.setState({ error: null });
    const read = await this.readForUnlock();
    const slots = getRecoverySlots(read.blob);
    if (slots.length === 0) throw new Error(sessionTexts.noRecoverySlot());
    await this.platform.shell.setActiveVault(this.activeId() ?? null);
    const normalized = normalizeRecoveryCode(code);
    let opened = false;
    for (const slot of slots) {
      if (await this.crypto().unwrapVekPassword(unwrapArgs(slot, normalized))) {
        opened = true;
        break;
      }
    }
    if (!opened) throw new Error(sessionTexts.wrongRecoveryCode());
    await this.openUnwrapped(read);
  };

  /** `continues`: the caller goes on after the lock (a delete, a restore), so the page stays in its process. */
  readonly lock = async (options: { auto?: boolean; continues?: boolean } = {}): Promise<void> => {
    // Through the platform object, so every lock-state listener hears it; the external-lock listener drops the
    // entries and marks the session locked.
    await this.platform.crypto.lock();
    await this.platform.autofill.clearIndex();
    this.dropEntries();
    this.setState({ isLocked: true, lockedByUser: !options.auto });
    // The script engine keeps copies of what the open vault held (the master password, entries) until it reuses
    // the memory: the shell gives the pages a fresh process, where the lock screen loads again.
    if (!options.continues) {
      await this.platform.shell.releaseLockedPage?.().catch((e: unknown) => {
        console.warn('[vault] the locked page keeps its process:', e);
      });
    }
  };

  async lockAfterFailure(): Promise<void> {
    try {
      await this.platform.crypto.lock();
    } catch (e) {
      console.error('[vault] could not lock the vault key again:', e);
    }
    this.dropEntries();
    this.setState({ isLocked: true });
    await this.platform.autofill.clearIndex().catch(() => {});
  }

  // --- entry actions -------------------------------------------------------------------------------------------

  private entryOp(op: (engine: VaultEngine, state: EntriesState) => Promise<EntriesState>): Promise<void> {
    return this.queue.run(async () => {
      const epoch = this.epoch;
      const next = await op(this.engine(), this.held);
      if (epoch === this.epoch && !this.snapshot.state.isLocked) this.adopt(next);
    });
  }

  readonly setSetting = (key: string, value: unknown): Promise<void> => {
    if (this.snapshot.state.isLocked) return Promise.reject(new Error(sessionTexts.syncedSettingsLocked()));
    return this.entryOp((engine, state) => engine.setSetting(state, key, value));
  };

  readonly entryActions = {
    addEntry: (data: Parameters<VaultEngine['add']>[1]) => this.entryOp((e, s) => e.add(s, data)),
    importEntries: (list: Parameters<VaultEngine['importMany']>[1]) => this.entryOp((e, s) => e.importMany(s, list)),
    updateEntry: (id: string, data: Parameters<VaultEngine['update']>[2]) =>
      this.entryOp((e, s) => e.update(s, id, data)),
    deleteEntry: (id: string) => this.entryOp((e, s) => e.remove(s, id)),
    deleteEntries: (ids: readonly string[]) => this.entryOp((e, s) => e.removeMany(s, ids)),
    setEntriesArchived: (ids: readonly string[], archived: boolean) =>
      this.entryOp((e, s) => e.setArchived(s, ids, archived)),
    setEntriesTags: (ids: readonly string[], change: Parameters<VaultEngine['setTags']>[2]) =>
      this.entryOp((e, s) => e.setTags(s, ids, change)),
    touchEntry: (id: string) => this.entryOp((e, s) => e.touch(s, id)),
    // Read inside the queue, after every write queued before it: an edit or delete made while the check ran wins.
    recordBreach: (id: string, checkedPassword: string, breach: NonNullable<LoginEntry['breach']>) =>
      this.entryOp(async (e, s) => {
        const entry = s.entries.find((x) => x.id === id);
        if (entry?.type !== 'login' || entry.password !== checkedPassword) return s;
        const { id: _id, ...fields } = entry;
        return e.update(s, id, { ...fields, breach });
      }),
  };

  // --- device sync ---------------------------------------------------------------------------------------------

  syncGroup(): SyncGroupActions {
    return this.deviceSync.createSyncGroup({
      platform: this.platform,
      storage: this.storage(),
      syncKey: this.registry.syncKey,
      ensureClock: () => this.ensureClock(),
      rotateDeviceId: () => this.rotateDeviceId(),
      readDecodedBlob: () => this.readDecodedBlob(),
      unlock: this.unlock,
      readEntriesPayload: () => this.engine().readEntriesPayload(),
    });
  }

  /** A second call while one runs answers the running one. */
  readonly startJoin = (code: string, method: JoinMethod, label?: string): Promise<void> => {
    this.join ??= this.runJoin(code, method, label).finally(() => {
      this.join = undefined;
    });
    return this.join;
  };

  private async runJoin(code: string, method: JoinMethod, label?: string): Promise<void> {
    this.setState({ joinError: null });
    const { vaults } = this.registry.getSnapshot();
    const existing = await this.deviceSync.findVaultOfPairingCode(code, vaults, this.storage());
    if (existing !== null) {
      this.registry.selectVault(existing);
      return;
    }
    const id = await this.registry.createRecord(label ?? '');
    this.setState({ joining: true });
    try {
      await this.platform.shell.setActiveVault(id);
      await this.syncGroup().joinGroup(code, method);
      this.setState({ hasVault: true, fileMissing: false, joining: false });
    } catch (e) {
      await this.registry.dropRecord(id).catch(() => {});
      this.setState({ joining: false, joinError: errorText(e) });
      throw e;
    }
  }
}
