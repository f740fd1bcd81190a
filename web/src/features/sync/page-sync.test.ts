// Device sync wired into the desktop platform object over a fake native bridge: unlocks and locks through the
// platform's crypto member start and stop it, a vault switch stops it before the active vault is written, and a
// reset forgets the relay settings through the platform's meta store.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { loadCatalog } from '../../i18n/catalogs';
import { createDesktopPlatform } from '../../platform/desktop';
import { installFakeBridge, type FakeBridge } from '../../platform/testing/fakeBridge';
import { createSyncFeed } from './feed';
import { createPageSync } from './page-sync';
import type { JoinMeshOptions } from './peer-channel';

const VAULT = 'v1';
const KEYPAIR = { privateKey: 'cHJpdmF0ZQ==', publicKey: 'cHVibGlj' };

let bridge: FakeBridge | undefined;
afterEach(() => bridge?.uninstall());
beforeAll(async () => {
  await loadCatalog('en');
});

function setup() {
  const meta = new Map<string, unknown>([
    ['active-vault', VAULT],
    [`sync.group:${VAULT}`, { groupKey: 'Z3JvdXA=', roster: { devices: [], revoked: [] } }],
    ['sync.relay', 'wss://relay.example.test/'],
    ['sync.iceUrl', 'https://relay.example.test/ice-servers'],
  ]);
  bridge = installFakeBridge({
    storage_get_meta: ({ key }) => meta.get(key as string) ?? null,
    storage_set_meta: ({ key, value }) => void meta.set(key as string, value),
    storage_remove_meta: ({ key }) => void meta.delete(key as string),
    secure_get: ({ key }) => (key === 'sync.deviceKeypair' ? JSON.stringify(KEYPAIR) : null),
    link_set_sync_identity: null,
    crypto_unlock_with_vek: null,
    crypto_lock: null,
    backup_creds_tier: 'os',
    secure_delete: null,
  });
  const platform = createDesktopPlatform({ userAgent: () => 'X11; Linux' });
  const joins: JoinMeshOptions[] = [];
  const stopped: number[] = [];
  const feed = createSyncFeed();
  const lines: string[] = [];
  feed.onStatus((line) => lines.push(line));
  const sync = createPageSync(platform, {
    feed,
    joinMesh: async (options) => {
      joins.push(options);
      const n = joins.length - 1;
      return { stop: () => void stopped.push(n) };
    },
    browserPeers: () => ({ stop: () => {} }),
  });
  platform.attachDeviceSync(sync.engine);
  const unhook = sync.session.installLockHook((listener) => platform.onLockStateChange(listener));
  return { meta, platform, sync, joins, stopped, lines, unhook };
}

describe('device sync in the desktop platform object', () => {
  it('starts on an unlock with the stored relay, and stops on a lock', async () => {
    const { platform, joins, stopped, sync, unhook } = setup();
    await platform.crypto.unlockWithVek('dmVr');
    await vi.waitFor(() => expect(joins).toHaveLength(2));
    expect(joins[0]).toMatchObject({
      relayUrl: 'wss://relay.example.test/',
      iceUrl: 'https://relay.example.test/ice-servers',
      groupKeyB64: 'Z3JvdXA=',
    });
    expect(bridge!.calls).toContainEqual({ cmd: 'link_set_sync_identity', args: { publicKey: KEYPAIR.publicKey } });
    expect(sync.session.syncedVault).toBe(VAULT);
    await platform.crypto.lock();
    expect(stopped).toEqual([0, 1]);
    unhook();
  });

  it('starts on the inviting device, unlocked before it had a group, once a new device is enrolled', async () => {
    const { sync, joins } = setup();
    sync.feed.emit({ kind: 'enrolled', entryJson: '{}' });
    await vi.waitFor(() => expect(joins).toHaveLength(2));
    expect(joins[0]).toMatchObject({ relayUrl: 'wss://relay.example.test/', groupKeyB64: 'Z3JvdXA=' });
    expect(sync.session.syncedVault).toBe(VAULT);
  });

  it('stops sync for another vault before the active vault is written', async () => {
    const { platform, joins, stopped, sync } = setup();
    await sync.session.startSync();
    expect(joins).toHaveLength(2);
    const order: string[] = [];
    platform.storage.subscribeMeta('active-vault', () => order.push(`written with ${stopped.length} stopped`));
    await platform.shell.setActiveVault(VAULT);
    await platform.shell.setActiveVault('v2');
    expect(order).toEqual(['written with 0 stopped', 'written with 2 stopped']);
    expect(sync.session.running).toBe(false);
  });

  it('resets: stops enrolment and sync, forgets the relay settings, deletes the keys', async () => {
    const { meta, platform, sync, lines } = setup();
    const stopEnrollment = vi.fn();
    sync.attachEnrolment({
      rejectPendingApproval: () => {},
      stopEnrollment,
      stopEnrollInvite: async () => {},
      startEnrollInvite: async () => undefined,
      startEnrollJoin: async () => undefined,
      approveEnrollment: async () => undefined,
      getPendingEnrollApproval: () => null,
    });
    await sync.session.startSync();
    const told = vi.fn();
    platform.storage.subscribeMeta('sync.relay', told);
    await platform.shell.resetSyncState();
    expect(stopEnrollment).toHaveBeenCalledOnce();
    expect(sync.session.running).toBe(false);
    expect(lines.at(-1)).toBe('disconnected');
    expect([meta.has('sync.relay'), meta.has('sync.iceUrl')]).toEqual([false, false]);
    expect(told).toHaveBeenCalledOnce();
    expect(bridge!.names().filter((n) => n === 'secure_delete')).toHaveLength(2);
  });
});
