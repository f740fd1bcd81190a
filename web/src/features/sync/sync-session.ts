// The sync session of the main page: while a vault of a sync group is unlocked, every reachable device of the group
// gets this device's whole entries payload and roster every few seconds, and every copy received is merged into the
// local vault and roster. Peers come from two meshes at once (the relay and linked browsers); each must prove with a
// Noise KK handshake that it holds the key of a device in the roster before anything is exchanged.
import { t } from '@lingui/core/macro';
import {
  createSerialQueue,
  dropFutureStamps,
  HybridClock,
  loadDeviceId,
  mergeIoFromStore,
  mergeRemotePayload,
  parseEntriesPayload,
  serializeEntriesPayload,
  type PayloadStore,
  type SyncStamp,
  vaultWriteQueue,
} from '../../core/vault';
import type { HandshakeKeypair, SyncWasm } from './bridge';
import { DEFAULT_RELAY_URL, SYNC_ROOM } from './constants';
import { errorText, type SyncFeed } from './feed';
import type { JoinMesh, MeshHandle, PeerChannel, PeerSource, StatusReport } from './peer-channel';
import {
  checkRoster,
  decodeRoster,
  encodeRoster,
  filterIncomingRoster,
  liveDevices,
  mergeIncomingRoster,
  rosterSigningText,
  type Roster,
  type RosterDevice,
  type SyncGroup,
} from './roster';
import { handshakeWithin, SecureChannel, timeout, type TextChannel } from './secure-channel';

/** Broadcast and idle check. */
export const SYNC_TICK_MS = 4_000;
/** A peer silent for longer than this is dropped at the next tick. */
export const PEER_IDLE_MS = 5 * SYNC_TICK_MS;
export const PEER_KEY_TIMEOUT_MS = 15_000;
export const SYNC_HANDSHAKE_TIMEOUT_MS = 15_000;
/**
 * A payload a peer has not acknowledged goes again this long after it left (lost on the way, or the peer does not
 * acknowledge). Until then, and once acknowledged, an unchanged payload is not sent again.
 */
export const RESEND_UNACKED_MS = 3 * SYNC_TICK_MS;
/** `sync.lastSyncedAt` is written at most this often. */
export const LAST_SYNCED_INTERVAL_MS = 30_000;

export const ACTIVE_VAULT_KEY = 'active-vault';
export const RELAY_KEY = 'sync.relay';
export const ICE_URL_KEY = 'sync.iceUrl';
const GROUP_KEY = 'sync.group';
const LAST_SYNCED_KEY = 'sync.lastSyncedAt';
const DEVICE_ID_KEY = 'sync.deviceId';
const REGISTRY_KEY = 'vault.registry';

const vaultKey = (key: string, vaultId: string) => `${key}:${vaultId}`;

/** The first 8 characters of a key: how status lines name a peer. */
const short = (key: string) => key.slice(0, 8);

// ---- one mesh ----------------------------------------------------------------------------------------------------

/** A peer that passed the roster gate and the handshake. */
export interface PeerRecord {
  readonly key: string;
  readonly peer: PeerChannel;
  readonly secure: SecureChannel;
  /** When anything of the peer last arrived (a piece of a long message counts). */
  lastSeen: number;
  /** The digest of the entries payload last sent to the peer, and when it had left (seen by a later broadcast). */
  sent?: { digest: string; leftAt?: number };
  /** The digest the peer says it last received from this device. */
  acked?: string;
  /** The digest of the entries payload last received from the peer, told back to it with every message. */
  heard?: string;
  /**
   * Sends one sealed text after those sent before it. Sealing takes the session's nonces in call order and a long
   * text's pieces leave together only once all are sealed, so two sends at once would put pieces out of nonce order.
   */
  send(text: string): Promise<void>;
  /** Closes the channel and its Noise session. */
  close(): void;
}

/** One mesh's peers, by the device public key each proved. */
export type PeerTable = Map<string, PeerRecord>;

export interface SyncMeshOptions {
  relayUrl: string;
  iceUrl: string;
  groupKeyB64: string;
  privateKey: string;
  publicKey: string;
  /** The roster when sync started: the current roster while none is stored. */
  roster: Roster;
  wasm: SyncWasm;
  report: StatusReport;
  /** The stored roster encoded, or the empty text when the vault has no group any more. */
  localRoster(): Promise<string>;
  takeRemoteRoster(text: string): Promise<void>;
  /** The vault's entries payload as JSON text. */
  localPayload(): Promise<string>;
  takeRemotePayload(text: string): Promise<void>;
  joinMesh: JoinMesh;
  now: () => number;
}

async function currentRoster(options: SyncMeshOptions): Promise<Roster> {
  const stored = await options.localRoster();
  if (stored !== '') {
    try {
      return decodeRoster(stored);
    } catch {
      // A stored roster that does not read leaves the one sync started with.
    }
  }
  return options.roster;
}

const listed = (roster: Roster, key: string) => liveDevices(roster).some((d) => d.publicKey === key);

/** Closes and removes every peer whose key left the roster. */
function disconnectRevoked(table: PeerTable, roster: Roster, report: StatusReport): void {
  const keys = new Set(liveDevices(roster).map((d) => d.publicKey));
  for (const [key, record] of [...table]) {
    if (keys.has(key)) continue;
    const peer = short(key);
    report(t`peer ${peer} revoked — disconnecting`);
    record.close();
    if (table.get(key) === record) table.delete(key);
  }
}

/**
 * A 64-bit digest of a payload text with its length: what peers compare to tell a payload they have from a changed
 * one. Not a secret and not against forgery (the channel is authenticated); computed at once, without a crypto call.
 */
export function payloadDigest(text: string): string {
  let h1 = 0x811c9dc5;
  let h2 = 0x2545f491;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 0x9e3779b1);
    h2 = Math.imul(h2 ^ c, 0x85ebca77);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 0x21f0aaad) ^ Math.imul(h2 ^ (h2 >>> 13), 0x735a2d97);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 0x21f0aaad) ^ Math.imul(h1 ^ (h1 >>> 15), 0x735a2d97);
  const hex = (h: number) => (h >>> 0).toString(16).padStart(8, '0');
  return `${text.length.toString(16)}-${hex(h1)}${hex(h2)}`;
}

// The payload is read every few seconds and mostly unchanged: its digest is kept for the text it was made of.
let digested: { text: string; digest: string } | undefined;
function digestOf(text: string): string {
  if (digested?.text !== text) digested = { text, digest: payloadDigest(text) };
  return digested.digest;
}

/** What one round of sending holds for every peer: the entries and roster as JSON texts, and the entries' digest. */
interface Outgoing {
  entries: string;
  roster: string;
  digest: string;
}

async function outgoing(options: SyncMeshOptions): Promise<Outgoing> {
  const [entries, roster] = await Promise.all([options.localPayload(), options.localRoster()]);
  return { entries: JSON.stringify(entries), roster: JSON.stringify(roster), digest: digestOf(entries) };
}

/** Whether the peer gets the entries this time: when they changed since last sent, or went unacknowledged. */
function wantsEntries(record: PeerRecord, out: Outgoing, now: number): boolean {
  const sent = record.sent;
  if (!sent || sent.digest !== out.digest) return true;
  if (record.acked === out.digest) return false;
  sent.leftAt ??= now;
  return now - sent.leftAt >= RESEND_UNACKED_MS;
}

/** The sync message for one peer (built by hand: the entries text is a few MiB, encoded once for all peers). */
async function sendMessage(options: SyncMeshOptions, record: PeerRecord, out: Outgoing): Promise<void> {
  const withEntries = wantsEntries(record, out, options.now());
  if (withEntries) record.sent = { digest: out.digest };
  const seen = JSON.stringify(record.heard ?? '');
  await record.send(`{"entries":${withEntries ? out.entries : '""'},"roster":${out.roster},"seen":${seen}}`);
}

/** Sends the sync message to every peer of the table, after disconnecting those that left the roster. */
export async function broadcast(options: SyncMeshOptions, table: PeerTable): Promise<void> {
  if (table.size === 0) return;
  disconnectRevoked(table, await currentRoster(options), options.report);
  if (table.size === 0) return;
  // Built once: the payload of a large vault is a few MiB of text.
  const out = await outgoing(options);
  for (const record of [...table.values()]) {
    if (record.secure.isClosed) continue;
    // The last message is still leaving (paced by the relay): the peer hears from this device meanwhile, and the
    // next one is decided once it has left.
    if ((record.peer.pending?.() ?? 0) > 0) continue;
    try {
      await sendMessage(options, record, out);
    } catch (e) {
      const why = errorText(e);
      options.report(t`peer error: ${why}`);
    }
  }
}

/** The incoming roster with what this device must not take filtered out and encoded; nothing when it does not read. */
export async function verifyIncomingRoster(wasm: SyncWasm, text: string, local: Roster): Promise<string | undefined> {
  let incoming: Roster;
  try {
    incoming = decodeRoster(text);
  } catch {
    return undefined;
  }
  const verify = async (key: string, record: RosterDevice, sig: string) => {
    try {
      return (await wasm.roster_verify(key, rosterSigningText(record), sig)) === true;
    } catch {
      return false;
    }
  };
  const signatureValid = (record: RosterDevice) =>
    record.sigKey !== undefined && record.sig !== undefined && verify(record.sigKey, record, record.sig);
  const admissionValid = (record: RosterDevice) => {
    const admission = record.admission;
    if (!admission) return false;
    const by = local.devices.find((d) => d.id === admission.by && d.admissionKey !== undefined);
    return by !== undefined && verify(by.admissionKey!, record, admission.sig);
  };
  const kept = await filterIncomingRoster(local, incoming, signatureValid, admissionValid, {
    signatures: false,
    admission: false,
  });
  return encodeRoster(kept);
}

async function applyMessage(options: SyncMeshOptions, text: string, local: Roster, record: PeerRecord): Promise<void> {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  if (typeof message !== 'object' || message === null) return;
  const { roster, entries, seen } = message as Record<string, unknown>;
  if (typeof seen === 'string' && seen !== '') record.acked = seen;
  if (typeof roster === 'string' && roster !== '') {
    const verified = await verifyIncomingRoster(options.wasm, roster, local);
    if (verified !== undefined) await options.takeRemoteRoster(verified);
  }
  if (typeof entries === 'string' && entries !== '') {
    record.heard = digestOf(entries);
    await options.takeRemotePayload(entries);
  }
}

/** A context the mesh's peers share: its table, and whether the mesh has stopped. */
export interface MeshState {
  table: PeerTable;
  stopped: boolean;
}

/**
 * Gates the peer on the roster, runs the handshake, and then exchanges sync messages with it until its record is
 * closed. Failures inside the loop reject, and the mesh reports them.
 */
export async function syncWithPeer(options: SyncMeshOptions, peer: PeerChannel, mesh: MeshState): Promise<void> {
  const { wasm, report } = options;
  const { channel } = peer;
  channel.send(options.publicKey);
  let key: string;
  let result;
  try {
    key = await timeout(channel.recv(), PEER_KEY_TIMEOUT_MS, 'roster-auth');
    // The gate comes before the handshake: a key that is not in the roster never reaches the session registry.
    if (!listed(await currentRoster(options), key)) {
      const device = short(key);
      report(t`⚠ ${device} not in roster — ignoring`);
      peer.close();
      return;
    }
    const initiator = options.publicKey < key;
    result = initiator
      ? await handshakeWithin(
          'initiator',
          wasm,
          channel,
          () => wasm.handshake_start_initiator(options.privateKey, key),
          SYNC_HANDSHAKE_TIMEOUT_MS,
          'handshake',
        )
      : await handshakeWithin(
          'responder',
          wasm,
          channel,
          () => wasm.handshake_start_responder(options.privateKey, key),
          SYNC_HANDSHAKE_TIMEOUT_MS,
          'handshake',
        );
  } catch (e) {
    const error = errorText(e);
    report(t`handshake failed: ${error}`);
    peer.close();
    return;
  }

  // Every piece that arrives shows the peer alive: a long payload paced through the relay takes a while.
  let heardAt = (_at: number) => {};
  const heard: TextChannel = {
    send: (text) => channel.send(text),
    recv: async () => {
      const text = await channel.recv();
      heardAt(options.now());
      return text;
    },
  };
  const secure = new SecureChannel(wasm, heard, result);
  const sends = createSerialQueue();
  const record: PeerRecord = {
    key,
    peer,
    secure,
    lastSeen: options.now(),
    send: (text) => sends.run(() => secure.send(text)),
    close: () => {
      secure.close();
      peer.close();
    },
  };
  heardAt = (at) => (record.lastSeen = at);
  if (mesh.stopped) {
    record.close();
    return;
  }
  const { table } = mesh;
  // A newer channel with the same device replaces the older one, which is closed with its session first.
  const older = table.get(key);
  if (older && older !== record) older.close();
  table.set(key, record);
  const forget = () => {
    record.close();
    if (table.get(key) === record) table.delete(key);
  };
  const device = short(key);
  report(t`synced with ${device} ✅`);
  await sendMessage(options, record, await outgoing(options));

  for (;;) {
    const text = await secure.receive();
    // Closed: dropped as idle or revoked, replaced by a newer channel, or the mesh stopped.
    if (text === undefined) return;
    record.lastSeen = options.now();
    const roster = await currentRoster(options);
    if (!listed(roster, key)) {
      forget();
      return;
    }
    await applyMessage(options, text, roster, record);
    disconnectRevoked(table, await currentRoster(options), report);
    if (secure.isClosed) return;
  }
}

export interface SyncMesh {
  /** The mesh's peers. */
  readonly table: PeerTable;
  stop(): void;
  broadcastNow(): Promise<void>;
}

/** Joins one mesh for the sync room and keeps its peers in step; `peerSource` takes peers from it instead of the relay. */
export async function startSyncMesh(options: SyncMeshOptions, peerSource?: PeerSource): Promise<SyncMesh> {
  const mesh: MeshState = { table: new Map(), stopped: false };
  let timer: ReturnType<typeof setInterval> | undefined;
  const shutDown = () => {
    mesh.stopped = true;
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
    for (const record of mesh.table.values()) record.close();
    mesh.table.clear();
  };
  const handle: MeshHandle = await options.joinMesh({
    relayUrl: options.relayUrl,
    iceUrl: options.iceUrl,
    groupKeyB64: options.groupKeyB64,
    roomLabel: SYNC_ROOM,
    wasm: options.wasm,
    report: options.report,
    epochRooms: true,
    onPeer: (peer) => syncWithPeer(options, peer, mesh),
    onStop: shutDown,
    ...(peerSource ? { peerSource } : {}),
  });
  const broadcastNow = () => broadcast(options, mesh.table);
  timer = setInterval(() => {
    const now = options.now();
    for (const [key, record] of [...mesh.table]) {
      if (now - record.lastSeen <= PEER_IDLE_MS) continue;
      const peer = short(key);
      options.report(t`peer ${peer} idle — dropping`);
      record.close();
      if (mesh.table.get(key) === record) mesh.table.delete(key);
    }
    broadcastNow().catch((e: unknown) => {
      const why = errorText(e);
      options.report(t`peer error: ${why}`);
    });
  }, SYNC_TICK_MS);
  options.report(t`syncing — listening for peers…`);
  return {
    table: mesh.table,
    stop: () => {
      shutDown();
      handle.stop();
    },
    broadcastNow,
  };
}

/**
 * Merges a payload text received from a peer into the vault behind `store`, feeding the remote stamps to the vault's
 * clock; `changed` is told after a merged payload was written.
 */
export async function mergeReceivedPayload(
  text: string,
  store: PayloadStore,
  clock: HybridClock,
  changed: () => void,
  now: number,
): Promise<boolean> {
  const remote = parseEntriesPayload(text);
  const witnessRemote = (stamps: SyncStamp[]) => {
    for (const stamp of stamps) clock.witness(stamp);
  };
  // Where the file opens in place, it never crosses to the pages and is sealed once.
  const inPlace = await store.mergeInPlace?.(dropFutureStamps(remote, now), witnessRemote);
  if (inPlace) {
    if (inPlace.changed) changed();
    return inPlace.changed;
  }
  const io = mergeIoFromStore({ store, witnessRemote, onChanged: changed });
  return (await mergeRemotePayload(io, remote, now)).changed;
}

// ---- the page's session ------------------------------------------------------------------------------------------

export interface MetaStore {
  getMeta(key: string): Promise<unknown>;
  setMeta(key: string, value: unknown): Promise<void>;
  removeMeta(key: string): Promise<void>;
}

export interface SyncSessionDeps {
  storage: MetaStore;
  /** The vault's payload store, checking the loaded key against the stored entries before each write. */
  openPayloadStore(vaultId: string): PayloadStore;
  wasm: SyncWasm;
  deviceKeypair(): Promise<HandshakeKeypair>;
  /** Hands the sync identity to the browser link; never fails. */
  publishSyncIdentity(): Promise<void>;
  feed: SyncFeed;
  joinMesh: JoinMesh;
  /** The source of peers that are linked browsers. */
  browserPeers: PeerSource;
  /** Tells open screens that the entries changed on disk. */
  entriesChanged(): void;
  defaultRelay?: string;
  now?: () => number;
}

/** What the sync session needs of a running enrolment, which it stops with sync. */
export interface EnrolmentControl {
  /** Settles a pending approval as "reject"; nothing when none is pending. */
  rejectPendingApproval(): void;
  stopEnrollment(): Promise<void> | void;
}

export interface SyncSession {
  startSync(): Promise<void>;
  /** `startSync` unless meshes run; a failure becomes a status line. */
  ensureSync(): Promise<void>;
  stopSync(): void;
  /** Called first when the active vault changes: stops sync for another vault and lets its merges settle. */
  switchVault(vaultId: string | null): Promise<void>;
  /** Reacts to locks and unlocks; returns the remover. */
  installLockHook(onLockStateChange: (listener: (locked: boolean) => void) => () => void): () => void;
  forgetRelaySettings(): Promise<void>;
  stopSyncSpike(): Promise<void>;
  attachEnrolment(control: EnrolmentControl | undefined): void;
  /** The vault being synced, if any. */
  readonly syncedVault: string | undefined;
  readonly running: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

async function activeVault(storage: MetaStore): Promise<string | undefined> {
  const active = await storage.getMeta(ACTIVE_VAULT_KEY);
  if (typeof active === 'string' && active !== '') return active;
  const registry = await storage.getMeta(REGISTRY_KEY);
  const vaults = isRecord(registry) && Array.isArray(registry.vaults) ? registry.vaults : [];
  if (vaults.length !== 1) return undefined;
  const id: unknown = isRecord(vaults[0]) ? vaults[0].id : undefined;
  return typeof id === 'string' && id !== '' ? id : undefined;
}

/** The stored group of a vault with its roster checked; nothing without a group key. */
async function readGroup(storage: MetaStore, vaultId: string): Promise<SyncGroup | undefined> {
  const stored = await storage.getMeta(vaultKey(GROUP_KEY, vaultId));
  if (!isRecord(stored) || typeof stored.groupKey !== 'string' || stored.groupKey === '') return undefined;
  let roster: Roster;
  try {
    roster = checkRoster(stored.roster);
  } catch {
    return undefined;
  }
  return { ...(stored as unknown as SyncGroup), roster };
}

export function createSyncSession(deps: SyncSessionDeps): SyncSession {
  const { storage, feed, wasm } = deps;
  const now = deps.now ?? Date.now;
  const report = (line: string) => feed.report(line);
  const merges = createSerialQueue();

  let meshes: SyncMesh[] = [];
  let synced: string | undefined;
  let generation = 0;
  let starting: Promise<void> | undefined;
  let lastSyncedWrite = Number.NEGATIVE_INFINITY;
  let clock: { vault: string; clock: Promise<HybridClock> } | undefined;
  let releaseGroupKey: (() => void) | undefined;
  let enrolment: EnrolmentControl | undefined;

  function clockOf(vaultId: string): Promise<HybridClock> {
    if (!clock || clock.vault !== vaultId) {
      const key = vaultKey(DEVICE_ID_KEY, vaultId);
      const made = loadDeviceId(
        () => storage.getMeta(key),
        (id) => storage.setMeta(key, id),
      ).then((node) => new HybridClock(node, now));
      made.catch(() => {
        if (clock?.clock === made) clock = undefined;
      });
      clock = { vault: vaultId, clock: made };
    }
    return clock.clock;
  }

  function stopMeshes(): void {
    const running = meshes;
    meshes = [];
    for (const mesh of running) mesh.stop();
    releaseGroupKey?.();
    releaseGroupKey = undefined;
  }

  function stopSync(): void {
    stopMeshes();
    synced = undefined;
    generation++;
  }

  function takeRemotePayload(vaultId: string, gen: number, store: PayloadStore, text: string): Promise<void> {
    return merges.run(async () => {
      if (gen !== generation) {
        report(t`sync: dropped a merge for a vault we've since left`);
        return;
      }
      const clock = await clockOf(vaultId);
      // From its read to its write, a merge holds the vault's write queue: a save made meanwhile is not written over.
      await vaultWriteQueue(vaultId).run(() => mergeReceivedPayload(text, store, clock, deps.entriesChanged, now()));
      const at = now();
      if (at - lastSyncedWrite >= LAST_SYNCED_INTERVAL_MS) {
        lastSyncedWrite = at;
        await storage.setMeta(vaultKey(LAST_SYNCED_KEY, vaultId), at);
        feed.emit({ kind: 'synced', at });
      }
    });
  }

  async function takeRemoteRoster(vaultId: string, text: string): Promise<void> {
    const group = await readGroup(storage, vaultId);
    if (!group) return;
    const merged = mergeIncomingRoster(group.roster, decodeRoster(text), now());
    // Every peer sends its roster every few seconds: the store is rewritten only when the merge changed it.
    if (encodeRoster(merged) === encodeRoster(group.roster)) return;
    await storage.setMeta(vaultKey(GROUP_KEY, vaultId), { ...group, roster: merged });
    feed.emit({ kind: 'roster' });
  }

  async function startSync(): Promise<void> {
    const gen = generation;
    const left = () => gen !== generation;
    const vaultId = await activeVault(storage);
    if (vaultId === undefined || left()) return;
    const group = await readGroup(storage, vaultId);
    if (!group || left()) return;
    const [keypair, relay, ice] = await Promise.all([
      deps.deviceKeypair(),
      storage.getMeta(RELAY_KEY),
      storage.getMeta(ICE_URL_KEY),
    ]);
    if (left()) return;
    stopMeshes();
    const store = deps.openPayloadStore(vaultId);
    synced = vaultId;
    releaseGroupKey = feed.guard(group.groupKey);
    const options: SyncMeshOptions = {
      relayUrl: typeof relay === 'string' && relay !== '' ? relay : (deps.defaultRelay ?? DEFAULT_RELAY_URL),
      iceUrl: typeof ice === 'string' ? ice : '',
      groupKeyB64: group.groupKey,
      privateKey: keypair.privateKey,
      publicKey: keypair.publicKey,
      roster: group.roster,
      wasm,
      report,
      localRoster: async () => {
        const current = await readGroup(storage, vaultId);
        return current ? encodeRoster(current.roster) : '';
      },
      takeRemoteRoster: (text) => takeRemoteRoster(vaultId, text),
      localPayload: async () => serializeEntriesPayload(await store.readEntriesPayload()),
      takeRemotePayload: (text) => takeRemotePayload(vaultId, gen, store, text),
      joinMesh: deps.joinMesh,
      now,
    };
    const started = await Promise.allSettled([startSyncMesh(options), startSyncMesh(options, deps.browserPeers)]);
    const running = started.flatMap((s) => (s.status === 'fulfilled' ? [s.value] : []));
    // Stopped while the meshes were joining: they belong to a sync that has ended.
    if (left()) {
      for (const mesh of running) mesh.stop();
      return;
    }
    // A start that ran alongside this one has left its meshes: this start's replace them.
    const previous = meshes;
    meshes = running;
    for (const mesh of previous) mesh.stop();
    // A save here goes to the peers at once, not at the next tick.
    const unwatch = vaultWriteQueue(vaultId).onWrote(() => {
      for (const mesh of running) {
        mesh.broadcastNow().catch((e: unknown) => {
          const why = errorText(e);
          report(t`peer error: ${why}`);
        });
      }
    });
    const release = releaseGroupKey;
    releaseGroupKey = () => {
      unwatch();
      release?.();
    };
    const failed = started.find((s) => s.status === 'rejected');
    if (failed) {
      stopSync();
      throw failed.reason;
    }
  }

  function ensureSync(): Promise<void> {
    if (meshes.length > 0) return Promise.resolve();
    starting ??= startSync()
      .catch((e: unknown) => {
        const error = errorText(e);
        report(t`sync error: ${error}`);
      })
      .finally(() => {
        starting = undefined;
      });
    return starting;
  }

  return {
    startSync,
    ensureSync,
    stopSync,
    async switchVault(vaultId) {
      // A start under way may be about to sync the vault being left.
      await starting;
      if (vaultId !== null && vaultId === synced) return;
      stopSync();
      await merges.run(() => {});
      clock = undefined;
    },
    installLockHook(onLockStateChange) {
      return onLockStateChange((locked) => {
        if (locked) {
          stopSync();
          return;
        }
        void deps.publishSyncIdentity();
        void ensureSync();
      });
    },
    async forgetRelaySettings() {
      clock = undefined;
      await storage.removeMeta(RELAY_KEY);
      await storage.removeMeta(ICE_URL_KEY);
    },
    async stopSyncSpike() {
      const control = enrolment;
      control?.rejectPendingApproval();
      await control?.stopEnrollment();
      stopSync();
      report(t`disconnected`);
    },
    attachEnrolment(control) {
      enrolment = control;
    },
    get syncedVault() {
      return synced;
    },
    get running() {
      return meshes.length > 0;
    },
  };
}
