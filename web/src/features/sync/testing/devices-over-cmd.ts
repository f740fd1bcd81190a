// Two or more devices of one sync group, each on its own real dispatcher (a `corvane-cmd --stdio` process with its
// own data directory) and all under one vault key, as enrolment leaves them: for the session's tests and figures.
// And devices before that: a dispatcher, keys and an enrolment control each, for the enrolment's tests and figures.
import {
  buildPasswordSlot,
  createPayloadStore,
  createVaultEngine,
  decodeVaultBlob,
  emptyEntriesPayload,
  emptyEntriesState,
  HybridClock,
  sealNewVault,
  vaultWriteQueue,
  type EntriesState,
} from '../../../core/vault';
import { cmdAutofill, cmdCrypto, cmdStorage, type CorvaneCmd } from '../../../core/testing/corvane-cmd';
import { createSyncWasm, type HandshakeKeypair, type SyncWasm } from '../bridge';
import { createEnrollControl, type EnrollControl } from '../enroll-control';
import { createSyncFeed, type SyncEvent, type SyncFeed } from '../feed';
import type { JoinMesh } from '../peer-channel';
import type { Roster, RosterDevice } from '../roster';
import { createSyncSession, type SyncSession } from '../sync-session';

export interface CmdDevice {
  cmd: CorvaneCmd;
  crypto: ReturnType<typeof cmdCrypto>;
  session: SyncSession;
  /** The session's status lines, in order. */
  lines: string[];
  engine: ReturnType<typeof createVaultEngine>;
  state: EntriesState;
}

export interface CmdGroupOptions {
  joinMesh: JoinMesh;
  /** Each device's vault id (the write queues of one process are per vault id). */
  vaultOf: (index: number) => string;
  groupKey: string;
  clockOf: (index: number) => HybridClock;
  entriesChanged: (index: number) => void;
  /** Saves and merges share the vault's write queue, as in the program. */
  sharedWriteQueue?: boolean;
  defaultRelay?: string;
}

/** Seals one vault, gives every runner a copy and the group's roster, and builds each device's session and engine. */
export async function cmdSyncGroup(cmds: CorvaneCmd[], o: CmdGroupOptions): Promise<CmdDevice[]> {
  const vek = await cmds[0]!.call<string>('crypto_generate_vek');
  for (const cmd of cmds.slice(1)) await cmd.call('crypto_unlock_with_vek', { vekB64: vek });
  const keys = await Promise.all(cmds.map((cmd) => cmd.call<HandshakeKeypair>('sync_handshake_generate_keypair')));
  const roster: Roster = {
    devices: keys.map((k, i) => ({
      id: `device-${i}`,
      publicKey: k.publicKey,
      label: `Device ${i}`,
      addedAt: 1,
      hlc: { wall: 1, counter: 0, node: `device-${i}` },
    })),
    revoked: [],
  };
  const first = cmdCrypto(cmds[0]!);
  const file = await sealNewVault(first, [await buildPasswordSlot(first, 'a password')], emptyEntriesPayload());
  const devices: CmdDevice[] = [];
  for (const [i, cmd] of cmds.entries()) {
    const vault = o.vaultOf(i);
    const crypto = cmdCrypto(cmd);
    const storage = cmdStorage(cmd, vault);
    const readDecodedBlob = async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) });
    await storage.writeVaultBlob(file);
    for (const [key, value] of [
      ['vault.registry', { vaults: [{ id: vault, label: 'Shared', createdAt: 1 }] }],
      ['active-vault', vault],
      [`sync.group:${vault}`, { groupKey: o.groupKey, roster }],
    ] as const) {
      await cmd.call('storage_set_meta', { key, value });
    }
    const feed = createSyncFeed();
    const lines: string[] = [];
    feed.onStatus((line) => lines.push(line));
    const session = createSyncSession({
      storage: {
        getMeta: async (key) => (await cmd.call<unknown>('storage_get_meta', { key })) ?? undefined,
        setMeta: async (key, value) => void (await cmd.call('storage_set_meta', { key, value })),
        removeMeta: async (key) => void (await cmd.call('storage_remove_meta', { key })),
      },
      openPayloadStore: () => createPayloadStore({ crypto, storage, readDecodedBlob, verifyVekBeforeWrite: true }),
      wasm: createSyncWasm((name, args) => cmd.call(name, args)),
      deviceKeypair: async () => keys[i]!,
      publishSyncIdentity: async () => {},
      feed,
      joinMesh: o.joinMesh,
      browserPeers: () => ({ stop: () => {} }),
      entriesChanged: () => o.entriesChanged(i),
      ...(o.defaultRelay ? { defaultRelay: o.defaultRelay } : {}),
    });
    const clock = o.clockOf(i);
    const engine = createVaultEngine({
      crypto,
      storage,
      autofill: cmdAutofill(cmd),
      readDecodedBlob,
      clock: () => clock,
      ...(o.sharedWriteQueue ? { writeQueue: vaultWriteQueue(vault) } : {}),
    });
    devices.push({ cmd, crypto, session, lines, engine, state: emptyEntriesState() });
  }
  return devices;
}

/** Byte arrays cross the JSON line protocol as lists of numbers. */
export const jsonArgs = (args?: object) =>
  args && Object.fromEntries(Object.entries(args).map(([k, v]) => [k, v instanceof Uint8Array ? Array.from(v) : v]));

/** A page's meta storage, in memory. */
export function memoryMeta() {
  const values = new Map<string, unknown>();
  return {
    values,
    getMeta: async (key: string) => structuredClone(values.get(key)),
    setMeta: async (key: string, value: unknown) => void values.set(key, structuredClone(value)),
    removeMeta: async (key: string) => void values.delete(key),
  };
}

export interface CmdEnrolDevice {
  cmd: CorvaneCmd;
  wasm: SyncWasm;
  feed: SyncFeed;
  meta: ReturnType<typeof memoryMeta>;
  keys: HandshakeKeypair;
  control: EnrollControl;
  /** The feed's events and status lines, in order. */
  events: SyncEvent[];
  lines: string[];
}

/** A device that has not enrolled yet: its own keys and enrolment control over its dispatcher, meta in memory. */
export async function cmdEnrolDevice(cmd: CorvaneCmd, joinMesh: JoinMesh, now: () => number): Promise<CmdEnrolDevice> {
  const wasm = createSyncWasm((c, args) => cmd.call(c, jsonArgs(args)));
  const feed = createSyncFeed();
  const meta = memoryMeta();
  const keys = await wasm.handshake_generate_keypair();
  const events: SyncEvent[] = [];
  const lines: string[] = [];
  feed.onEvent((e) => events.push(e));
  feed.onStatus((l) => lines.push(l));
  const control = createEnrollControl({ wasm, feed, deviceKeypair: async () => keys, joinMesh, storage: meta, now });
  return { cmd, wasm, feed, meta, keys, control, events, lines };
}

/** The roster record a device presents, added at `at`. */
export const deviceRecord = (device: Pick<CmdEnrolDevice, 'keys'>, label: string, at: number): RosterDevice => ({
  id: `node-${label}`,
  publicKey: device.keys.publicKey,
  label,
  addedAt: at,
  hlc: { wall: at, counter: 0, node: `node-${label}` },
});

/** Resolves with the first event of that kind the device emits from now on. */
export function nextEvent<K extends SyncEvent['kind']>(
  device: Pick<CmdEnrolDevice, 'feed'>,
  kind: K,
): Promise<Extract<SyncEvent, { kind: K }>> {
  return new Promise((resolve) => {
    const stop = device.feed.onEvent((event) => {
      if (event.kind !== kind) return;
      stop();
      resolve(event as Extract<SyncEvent, { kind: K }>);
    });
  });
}
