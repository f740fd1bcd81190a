// The key store against an in-memory secret store at the edge of the machine (the system keychain).
import { describe, expect, it } from 'vitest';
import { createSyncKeyStore, DEVICE_KEYPAIR_KEY, SIGNING_KEY_KEY } from './keys';

function fakeNative(initial: Record<string, string> = {}) {
  const store = new Map(Object.entries(initial));
  const calls: string[] = [];
  let made = 0;
  const call = async (cmd: string, args: Record<string, string> = {}): Promise<unknown> => {
    calls.push(cmd);
    switch (cmd) {
      case 'secure_get':
        return store.get(args.key!) ?? null;
      case 'secure_set':
        store.set(args.key!, args.value!);
        return null;
      case 'secure_delete':
        store.delete(args.key!);
        return null;
      case 'sync_handshake_generate_keypair':
        made++;
        return { privateKey: `priv${made}`, publicKey: `pub${made}` };
      case 'sync_roster_sig_generate_key':
        made++;
        return { secretKey: `sec${made}`, publicKey: `sig${made}` };
      case 'link_set_sync_identity':
        throw 'browser link down';
      default:
        throw new Error(`unexpected ${cmd}`);
    }
  };
  return { store, calls, call: call as (cmd: string, args?: object) => Promise<unknown> };
}

describe('sync keys', () => {
  it('makes the device key pair once, stores it, and returns the same key after', async () => {
    const native = fakeNative();
    const keys = createSyncKeyStore(native.call);
    const [a, b] = await Promise.all([keys.syncDevicePublicKey(), keys.syncDevicePublicKey()]);
    expect([a, b]).toEqual(['pub1', 'pub1']);
    expect(await createSyncKeyStore(native.call).syncDevicePublicKey()).toBe('pub1');
    expect(JSON.parse(native.store.get(DEVICE_KEYPAIR_KEY)!)).toEqual({ privateKey: 'priv1', publicKey: 'pub1' });
  });

  it.each([
    { stored: JSON.stringify({ publicKey: 'only' }), want: 'sig1' },
    { stored: '', want: 'sig1' },
    { stored: JSON.stringify({ secretKey: 's', publicKey: 'kept' }), want: 'kept' },
  ])('reads a stored signing key $stored as $want', async ({ stored, want }) => {
    const native = fakeNative({ [SIGNING_KEY_KEY]: stored });
    expect(await createSyncKeyStore(native.call).syncSigningPublicKey()).toBe(want);
  });

  it('fails on a stored key that is not JSON, without quoting it', async () => {
    const native = fakeNative({ [DEVICE_KEYPAIR_KEY]: '{"privateKey":"SECRET' });
    await expect(createSyncKeyStore(native.call).syncDevicePublicKey()).rejects.toThrow(
      /^Stored sync\.deviceKeypair is unreadable\.$/,
    );
  });

  it('makes new keys after they are forgotten, and ignores a browser link that refuses the identity', async () => {
    const native = fakeNative();
    const keys = createSyncKeyStore(native.call);
    expect(await keys.syncDevicePublicKey()).toBe('pub1');
    await keys.publishSyncIdentity();
    expect(native.calls).toContain('link_set_sync_identity');
    await keys.forgetKeys();
    expect(await keys.syncDevicePublicKey()).toBe('pub2');
  });
});
