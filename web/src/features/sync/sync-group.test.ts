// @vitest-environment node
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { encodeBase64 } from '../../core/encoding/base64';
import { HybridClock, SLOT_KIND, type VaultBlob } from '../../core/vault';
import { loadCatalog } from '../../i18n/catalogs';
import type { SyncGroupDeps } from '../../session/deviceSync';
import { createSyncFeed, type SyncFeed } from './feed';
import { groupKeyOf } from './group-store';
import { decodePairingCode, encodePairingCode, rosterSigningText, type Roster, type RosterDevice } from './roster';
import { relayUrlTexts } from './relay-url';
import { createSyncGroup, deviceLabel, syncGroupModule, syncGroupTexts } from './sync-group';

beforeAll(() => loadCatalog('en'));

const bytes = (n: number, fill: number) => new Uint8Array(n).fill(fill);
const blob: VaultBlob = {
  slots: [
    {
      kind: SLOT_KIND.password,
      slotId: bytes(16, 1),
      salt: bytes(16, 2),
      verifier: bytes(32, 3),
      wrapIv: bytes(12, 4),
      wrappedVek: bytes(48, 5),
    },
    {
      kind: SLOT_KIND.recovery,
      slotId: bytes(16, 6),
      salt: bytes(16, 7),
      verifier: bytes(32, 8),
      wrapIv: bytes(12, 9),
      wrappedVek: bytes(48, 10),
    },
  ],
  entriesIv: bytes(12, 0),
  entriesCiphertext: new Uint8Array(),
};

let meta: Map<string, unknown>;
let feed: SyncFeed;
let shell: ReturnType<typeof makeShell>;
let deps: SyncGroupDeps;
let written: Uint8Array[];
let unlocked: string[];
let clock: HybridClock;

function makeShell() {
  return {
    syncDevicePublicKey: vi.fn(async () => 'OWN-PUB'),
    syncSigningPublicKey: vi.fn(async () => 'SIG-PUB'),
    signRoster: vi.fn(async (message: string) => `sig(${message})`),
    syncAdmissionPublicKey: vi.fn(async (password: string, salt: string) => `adm(${password},${salt})`),
    syncAdmissionSign: vi.fn(
      async (password: string, _salt: string, message: string) => `admsig(${password},${message})`,
    ),
    startEnrollInvite: vi.fn(async (_options: unknown) => {}),
    startEnrollJoin: vi.fn(async (_options: unknown) => {}),
    stopSyncSpike: vi.fn(async () => {}),
    onSyncEvent: (callback: (e: never) => void) => feed.onEvent(callback as never),
    deviceLabel: () => 'Linux desktop',
  };
}

beforeEach(() => {
  meta = new Map();
  feed = createSyncFeed();
  shell = makeShell();
  written = [];
  unlocked = [];
  clock = new HybridClock('node-1');
  const storage = {
    getMeta: async (key: string) => structuredClone(meta.get(key)),
    setMeta: async (key: string, value: unknown) => void meta.set(key, structuredClone(value)),
    removeMeta: async (key: string) => void meta.delete(key),
  };
  deps = {
    platform: { shell, storage } as unknown as SyncGroupDeps['platform'],
    storage: {
      ...storage,
      writeVaultBlob: async (b: Uint8Array) => void written.push(b),
    } as unknown as SyncGroupDeps['storage'],
    syncKey: (key) => `${key}:v1`,
    ensureClock: async () => clock,
    rotateDeviceId: async () => {
      clock = new HybridClock('node-2');
    },
    readDecodedBlob: async () => ({ blob }) as never,
    unlock: async (password) => void unlocked.push(password),
    readEntriesPayload: async () => ({ entries: [], tombstones: [] }),
  };
});

const storedRoster = (vault = 'v1') => (meta.get(groupKeyOf(vault)) as { groupKey: string; roster: Roster }).roster;

describe('inviteDevice', () => {
  it.each(['ws://relay.test:7447', 'https://relay.test', 'not a url'])(
    'refuses the relay %j before anything is stored or started',
    async (relay) => {
      await expect(createSyncGroup(deps).inviteDevice(relay, '', 'pw')).rejects.toThrow(relayUrlTexts.refused());
      expect(meta.size).toBe(0);
      expect(shell.startEnrollInvite).not.toHaveBeenCalled();
    },
  );

  it('invites over a relay on this computer', async () => {
    const code = decodePairingCode(await createSyncGroup(deps).inviteDevice('ws://127.0.0.1:7447', '', 'pw'));
    expect(code.relay).toBe('ws://127.0.0.1:7447');
    expect(shell.startEnrollInvite.mock.calls[0]![0]).toMatchObject({ relayUrl: 'ws://127.0.0.1:7447' });
  });

  it('makes the group with one signed record, sets the admission key once, and keeps the group key', async () => {
    const group = createSyncGroup(deps);
    const first = decodePairingCode(await group.inviteDevice('wss://relay.test', '', 'pw'));
    const roster = storedRoster();
    expect(roster.devices).toHaveLength(1);
    const own = roster.devices[0]!;
    expect(own).toMatchObject({ id: 'node-1', publicKey: 'OWN-PUB', label: 'Linux desktop', sigKey: 'SIG-PUB' });
    expect(own.sig).toBe(`sig(${rosterSigningText(own)})`);
    expect(own.admissionKey).toBe(`adm(pw,${encodeBase64(bytes(16, 2))})`);
    expect(first).toMatchObject({ v: 1, inviterPub: 'OWN-PUB', relay: 'wss://relay.test' });
    expect(first.iceUrl).toBeUndefined();
    expect(first.exp! - Date.now()).toBeGreaterThan(179_000);
    expect(meta.get('sync.relay')).toBe('wss://relay.test');
    expect(meta.get('sync.iceUrl')).toBe('');

    const options = shell.startEnrollInvite.mock.calls[0]![0] as Record<string, unknown>;
    expect(options).toMatchObject({
      groupKeyB64: first.groupKey,
      psk: first.psk,
      passwordCheck: {
        saltB64: encodeBase64(bytes(16, 2)),
        slotIdB64: encodeBase64(bytes(16, 1)),
        verifierB64: encodeBase64(bytes(32, 3)),
      },
      recoverySlots: [{ saltB64: encodeBase64(bytes(16, 7)), wrappedVekB64: encodeBase64(bytes(48, 10)) }],
      admission: { password: 'pw', adminId: 'node-1' },
    });

    const second = decodePairingCode(await group.inviteDevice('wss://relay.test', 'https://ice.test/x', 'pw'));
    expect(second.groupKey).toBe(first.groupKey);
    expect(second.psk).not.toBe(first.psk);
    expect(second.iceUrl).toBe('https://ice.test/x');
    expect(storedRoster().devices).toEqual([own]);
  });

  it('adds the enrolled device with its admission to the roster', async () => {
    const group = createSyncGroup(deps);
    await group.inviteDevice('wss://relay.test', undefined, 'pw');
    const joiner: RosterDevice = {
      id: 'node-j',
      publicKey: 'JOIN-PUB',
      label: 'Laptop',
      addedAt: 5,
      hlc: { wall: 5, counter: 0, node: 'node-j' },
    };
    feed.emit({ kind: 'enrolled', entryJson: 'not json' });
    feed.emit({ kind: 'enrolled', entryJson: JSON.stringify(joiner) });
    await vi.waitFor(() => expect(storedRoster().devices).toHaveLength(2));
    expect(storedRoster().devices[1]).toEqual({
      ...joiner,
      admission: { by: 'node-1', sig: `admsig(pw,${rosterSigningText(joiner)})` },
    });
  });
});

describe('joinGroup', () => {
  const code = (exp?: number) =>
    encodePairingCode({
      v: 1,
      groupKey: 'G',
      inviterPub: 'INV',
      psk: 'PSK',
      relay: 'wss://relay.test',
      ...(exp ? { exp } : {}),
    });

  it('refuses a code whose relay is plain ws: off this computer before anything changes', async () => {
    const plain = encodePairingCode({ v: 1, groupKey: 'G', inviterPub: 'INV', psk: 'PSK', relay: 'ws://relay.test' });
    await expect(createSyncGroup(deps).joinGroup(plain, { kind: 'password', password: 'pw' })).rejects.toThrow(
      relayUrlTexts.refused(),
    );
    expect(shell.startEnrollJoin).not.toHaveBeenCalled();
    expect(clock.node).toBe('node-1');
  });

  it('refuses an expired code before anything changes', async () => {
    await expect(
      createSyncGroup(deps).joinGroup(code(Date.now() - 60_001), { kind: 'password', password: 'pw' }),
    ).rejects.toThrow(syncGroupTexts.expiredCode());
    expect(shell.startEnrollJoin).not.toHaveBeenCalled();
    expect(clock.node).toBe('node-1');
  });

  it('writes the received file and group, then unlocks with the password', async () => {
    const exp = Date.now() + 100_000;
    shell.startEnrollJoin.mockImplementation(async () => {
      queueMicrotask(() => feed.emit({ kind: 'joined', vaultBlob: bytes(4, 7), roster: { devices: [], revoked: [] } }));
    });
    await createSyncGroup(deps).joinGroup(`  ${code(exp)} `, { kind: 'password', password: 'pw' });
    expect(shell.startEnrollJoin.mock.calls[0]![0]).toMatchObject({
      relayUrl: 'wss://relay.test',
      groupKeyB64: 'G',
      psk: 'PSK',
      inviterPub: 'INV',
      password: 'pw',
      exp,
      ownEntry: { id: 'node-2', publicKey: 'OWN-PUB', sigKey: 'SIG-PUB' },
    });
    expect(written).toEqual([bytes(4, 7)]);
    expect(storedRoster().devices.map((d) => d.id)).toEqual(['node-2']);
    expect(shell.stopSyncSpike).toHaveBeenCalled();
    expect(unlocked).toEqual(['pw']);
  });

  it('fails with the join error and stops the enrolment', async () => {
    shell.startEnrollJoin.mockImplementation(async () => {
      queueMicrotask(() => feed.emit({ kind: 'join-error', message: '' }));
    });
    await expect(createSyncGroup(deps).joinGroup(code(), { kind: 'password', password: 'pw' })).rejects.toThrow(
      syncGroupTexts.joinFailed(),
    );
    expect(shell.stopSyncSpike).toHaveBeenCalled();
    expect(written).toEqual([]);
  });

  it('finds a local vault already in the group of a code', async () => {
    meta.set(groupKeyOf('v2'), { groupKey: 'G', roster: { devices: [], revoked: [] } });
    const vaults = [
      { id: 'v1', label: '', createdAt: 1 },
      { id: 'v2', label: '', createdAt: 2 },
    ];
    const storage = { getMeta: async (key: string) => meta.get(key) };
    expect(await syncGroupModule.findVaultOfPairingCode(code(), vaults, storage)).toBe('v2');
    meta.delete(groupKeyOf('v2'));
    expect(await syncGroupModule.findVaultOfPairingCode(code(), vaults, storage)).toBeNull();
  });
});

it('records the revocation of a device it does not know', async () => {
  meta.set(groupKeyOf('v1'), { groupKey: 'G', roster: { devices: [], revoked: [] } });
  await createSyncGroup(deps).removeDevice('ghost');
  expect(storedRoster().revoked.map((r) => r.id)).toEqual(['ghost']);
});

it('signs an unsigned own record once', async () => {
  const own = {
    id: 'node-1',
    publicKey: 'OWN-PUB',
    label: 'x',
    addedAt: 1,
    hlc: { wall: 1, counter: 0, node: 'node-1' },
  };
  meta.set(groupKeyOf('v1'), { groupKey: 'G', roster: { devices: [own], revoked: [] } });
  const group = createSyncGroup(deps);
  await group.ensureOwnEntrySigned();
  const signed = storedRoster().devices[0]!;
  expect(signed.sigKey).toBe('SIG-PUB');
  expect(signed.sig).toBe(`sig(${rosterSigningText(signed)})`);
  await group.ensureOwnEntrySigned();
  expect(shell.signRoster).toHaveBeenCalledTimes(1);
});

it.each([
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15) Gecko/20100101 Firefox/120.0', 'Firefox on Mac'],
  ['Mozilla/5.0 (Windows NT 10.0) AppleWebKit Chrome/120 Safari/537 Edg/120', 'Edge on Windows'],
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit Chrome/120 Safari/537', 'Chrome on Linux'],
  ['Mozilla/5.0 (Linux; Android 14) Chrome/120', 'Android device'],
  ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0) Safari/604', 'iPhone'],
  ['Something/1.0', 'This device'],
  ['Firefox/1.0', 'Firefox'],
])('labels %s as %s without a platform label', (ua, label) => {
  expect(deviceLabel({}, ua)).toBe(label);
});
