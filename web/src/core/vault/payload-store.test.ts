import { describe, expect, it, vi } from 'vitest';
import { MemoryCrypto, MemoryStorage } from '../testing/memory-platform';
import { emptyEntriesPayload, type EntriesPayload } from './entries-payload';
import { KEY_MISMATCH_TEXT, createPayloadStore, readWithSnapshotFallback } from './payload-store';
import { buildPasswordSlot, sealNewVault } from './slots';
import { decodeVaultBlob, encodeVaultBlob } from './vault-file';

const onePayload: EntriesPayload = {
  entries: [],
  tombstones: [{ id: 't', hlc: { wall: 1, counter: 0, node: 'n' } }],
};

async function vaultFile(crypto: MemoryCrypto, payload: EntriesPayload = emptyEntriesPayload()) {
  return sealNewVault(crypto, [await buildPasswordSlot(crypto, 'pw')], payload);
}

async function setup(verifyVekBeforeWrite?: boolean) {
  const crypto = new MemoryCrypto();
  await crypto.generateVek();
  const storage = new MemoryStorage();
  await storage.writeVaultBlob(await vaultFile(crypto));
  storage.writes = 0;
  const readDecodedBlob = async () => ({ blob: decodeVaultBlob(await storage.readVaultBlob()) });
  const store = createPayloadStore({
    crypto,
    storage,
    readDecodedBlob,
    ...(verifyVekBeforeWrite === undefined ? {} : { verifyVekBeforeWrite }),
  });
  return { crypto, storage, store, readDecodedBlob };
}

describe('PayloadStore', () => {
  it('round-trips a payload, keeping the file’s slots', async () => {
    const { store, readDecodedBlob } = await setup();
    const slots = (await readDecodedBlob()).blob.slots;
    await store.writeEntriesBlob(onePayload);
    expect(await store.readEntriesPayload()).toEqual(onePayload);
    expect((await readDecodedBlob()).blob.slots).toEqual(slots);
  });

  it('reads a file with an empty ciphertext as the empty payload without decrypting', async () => {
    const { crypto, storage, store, readDecodedBlob } = await setup();
    const { blob } = await readDecodedBlob();
    await storage.writeVaultBlob(encodeVaultBlob({ ...blob, entriesCiphertext: new Uint8Array(0) }));
    const decrypt = vi.spyOn(crypto, 'decryptWithVek');
    expect(await store.readEntriesPayload()).toEqual(emptyEntriesPayload());
    expect(decrypt).not.toHaveBeenCalled();
  });

  it('fails to read a payload that does not parse', async () => {
    const { crypto, storage, store, readDecodedBlob } = await setup();
    const { blob } = await readDecodedBlob();
    const sealed = await crypto.encryptWithVek('{"entries":[]}');
    const { decodeBase64 } = await import('../encoding/base64');
    await storage.writeVaultBlob(encodeVaultBlob({ ...blob, entriesCiphertext: decodeBase64(sealed.ciphertext) }));
    await expect(store.readEntriesPayload()).rejects.toThrow('tombstones');
  });

  it.each([
    [true, 'refuses', 0],
    [false, 'writes over', 1],
    [undefined, 'by default writes over', 1],
  ])('with the key check %s, %s a file sealed under another key', async (verify, _what, writes) => {
    const { crypto, storage, store } = await setup(verify);
    const other = new MemoryCrypto();
    await other.generateVek();
    await storage.writeVaultBlob(await vaultFile(other));
    storage.writes = 0;
    crypto.calls.clear();
    const attempt = store.writeEntriesBlob(onePayload);
    if (writes) await attempt;
    else await expect(attempt).rejects.toThrow(new Error(KEY_MISMATCH_TEXT));
    expect(storage.writes).toBe(writes);
    expect(crypto.callCount('encryptWithVek')).toBe(writes);
  });

  it('with the key check writes when the loaded key opens the file', async () => {
    const { storage, store } = await setup(true);
    await store.writeEntriesBlob(onePayload);
    expect(storage.writes).toBe(1);
  });

  it('with the key check opens the stored entries once for a read and a write of the same file, and again after a change', async () => {
    const { crypto, storage, store } = await setup(true);
    await store.writeEntriesBlob(onePayload);
    crypto.calls.clear();
    await store.readEntriesPayload();
    await store.writeEntriesBlob(onePayload);
    expect(crypto.callCount('decryptWithVek')).toBe(1);

    // Another writer replaced the file, under another key, between the read and the write.
    await store.readEntriesPayload();
    const other = new MemoryCrypto();
    await other.generateVek();
    await storage.writeVaultBlob(await vaultFile(other, onePayload));
    storage.writes = 0;
    await expect(store.writeEntriesBlob(onePayload)).rejects.toThrow(new Error(KEY_MISMATCH_TEXT));
    expect(storage.writes).toBe(0);
  });

  it('refuses a payload that does not fit before reading or writing the file', async () => {
    const { storage, store } = await setup();
    await expect(store.writeEntriesBlob({ entries: [], tombstones: 'x' } as never)).rejects.toThrow('tombstones');
    expect(storage.writes).toBe(0);
  });
});

describe('readWithSnapshotFallback', () => {
  async function twoGenerations(damage: { live?: boolean; backup?: boolean | 'empty' | 'garbage' }) {
    const crypto = new MemoryCrypto();
    await crypto.generateVek();
    const storage = new MemoryStorage();
    const good = await vaultFile(crypto, onePayload);
    const other = new MemoryCrypto();
    await other.generateVek();
    const foreign = await vaultFile(other);
    let backup = damage.backup === true ? foreign : good;
    if (damage.backup === 'empty')
      backup = encodeVaultBlob({ ...decodeVaultBlob(good), entriesCiphertext: new Uint8Array(0) });
    if (damage.backup === 'garbage') backup = Uint8Array.of(1, 2, 3);
    await storage.writeVaultBlob(backup);
    await storage.writeVaultBlob(damage.live ? foreign : good);
    const onRestored = vi.fn();
    const read = () =>
      readWithSnapshotFallback({ crypto, storage, onRestored }, decodeVaultBlob(storage.live.get('default')!));
    return { storage, onRestored, read, backup };
  }

  it('returns the live payload when it opens, restoring nothing', async () => {
    const { read, onRestored, storage } = await twoGenerations({});
    expect(JSON.parse(await read())).toEqual(onePayload);
    expect(onRestored).not.toHaveBeenCalled();
    expect(storage.writes).toBe(2);
  });

  it('opens the backup copy when the live file does not, and makes it the live file', async () => {
    const { read, onRestored, storage, backup } = await twoGenerations({ live: true });
    expect(JSON.parse(await read())).toEqual(onePayload);
    expect(onRestored).toHaveBeenCalledOnce();
    expect(storage.live.get('default')).toEqual(backup);
  });

  it.each([
    ['does not open either', true],
    ['has an empty ciphertext', 'empty'],
    ['does not decode', 'garbage'],
  ] as const)('fails with the live file’s error when the backup copy %s', async (_case, backup) => {
    const { read, onRestored, storage } = await twoGenerations({ live: true, backup });
    const live = storage.live.get('default');
    await expect(read()).rejects.toThrow(new Error('aes decrypt: authentication failed'));
    expect(onRestored).not.toHaveBeenCalled();
    expect(storage.live.get('default')).toBe(live);
  });

  it('fails with the live file’s error when the storage cannot read backup copies', async () => {
    const crypto = new MemoryCrypto();
    await crypto.generateVek();
    const other = new MemoryCrypto();
    await other.generateVek();
    const blob = decodeVaultBlob(await vaultFile(other));
    await expect(readWithSnapshotFallback({ crypto, storage: {} }, blob)).rejects.toThrow(
      'aes decrypt: authentication failed',
    );
  });
});
