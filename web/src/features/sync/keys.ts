// The device's two long-lived sync keys in the secret store: the Noise key pair that is its identity everywhere in
// sync, and the Ed25519 key that signs its own roster record. Both are made on first use and never rotated.
import { createSyncWasm, pageCaller, type CommandCaller, type HandshakeKeypair, type SigningKeypair } from './bridge';

export const DEVICE_KEYPAIR_KEY = 'sync.deviceKeypair';
export const SIGNING_KEY_KEY = 'sync.signingKey';

export function createSyncKeyStore(call: CommandCaller = pageCaller) {
  const wasm = createSyncWasm(call);
  // Two first uses at once share one creation: each would otherwise store its own pair, and one caller would be
  // left with a key that is no longer the device's.
  const making = new Map<string, Promise<unknown>>();

  async function readStored(key: string): Promise<Record<string, unknown> | undefined> {
    const stored = (await call('secure_get', { key })) as string | null;
    if (stored === null || stored === '') return undefined;
    let parsed: unknown;
    try {
      parsed = JSON.parse(stored);
    } catch {
      // The parser's own message would quote the stored secret.
      throw new Error(`Stored ${key} is unreadable.`);
    }
    return typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>) : {};
  }

  function readOrMake<T extends object>(key: string, fields: readonly string[], make: () => Promise<T>): Promise<T> {
    let pending = making.get(key) as Promise<T> | undefined;
    if (pending) return pending;
    pending = (async () => {
      const stored = await readStored(key);
      if (stored && fields.every((f) => typeof stored[f] === 'string' && stored[f] !== '')) return stored as T;
      const made = await make();
      await call('secure_set', { key, value: JSON.stringify(made) });
      return made;
    })().finally(() => making.delete(key));
    making.set(key, pending);
    return pending;
  }

  const deviceKeypair = () =>
    readOrMake<HandshakeKeypair>(DEVICE_KEYPAIR_KEY, ['privateKey', 'publicKey'], () =>
      wasm.handshake_generate_keypair(),
    );
  const signingKeypair = () =>
    readOrMake<SigningKeypair>(SIGNING_KEY_KEY, ['secretKey', 'publicKey'], () => wasm.roster_sig_generate_key());

  return {
    deviceKeypair,
    signingKeypair,
    syncDevicePublicKey: async () => (await deviceKeypair()).publicKey,
    syncSigningPublicKey: async () => (await signingKeypair()).publicKey,
    signRoster: async (message: string) => wasm.roster_sign((await signingKeypair()).secretKey, message),
    syncAdmissionPublicKey: (password: string, saltB64: string) => wasm.roster_admission_public_key(password, saltB64),
    syncAdmissionSign: (password: string, saltB64: string, message: string) =>
      wasm.roster_admission_sign(password, saltB64, message),
    /** Hands the device's identity to the browser link; a link that cannot take it is no reason to fail. */
    async publishSyncIdentity(): Promise<void> {
      try {
        await call('link_set_sync_identity', { publicKey: (await deviceKeypair()).publicKey });
      } catch {
        // The browser link is optional.
      }
    },
    /** Forgets both keys; the next use makes new ones. */
    async forgetKeys(): Promise<void> {
      await call('secure_delete', { key: DEVICE_KEYPAIR_KEY });
      await call('secure_delete', { key: SIGNING_KEY_KEY });
    },
  };
}

export type SyncKeyStore = ReturnType<typeof createSyncKeyStore>;
