import { describe, expect, it, vi } from 'vitest';
import { encodeBase64 } from '../encoding/base64';
import { MemoryCrypto } from '../testing/memory-platform';
import { emptyEntriesPayload } from './entries-payload';
import {
  appendSlot,
  buildPasswordSlot,
  buildRecoverySlot,
  clearPasswordSlots,
  removeWebauthnSlot,
  sealNewVault,
  setPasswordSlot,
  setRecoverySlot,
} from './slots';
import { decodeVaultBlob, magicVersion, type VaultBlob, type VaultSlot, type WebauthnSlot } from './vault-file';

const filled = (n: number, v: number) => new Uint8Array(n).fill(v);

const key = (kind: 1 | 3, id: number): VaultSlot =>
  ({
    kind,
    slotId: filled(16, id),
    salt: filled(16, 0),
    verifier: filled(32, 0),
    wrapIv: filled(12, 0),
    wrappedVek: filled(48, 0),
  }) as VaultSlot;
const webauthn = (id: number): WebauthnSlot => ({
  kind: 2,
  slotId: filled(16, id),
  credentialId: filled(4, id),
  salt: filled(32, 0),
  verifier: filled(32, 0),
  wrapIv: filled(12, 0),
  wrappedVek: filled(48, 0),
});
const opaque = (kind: number): VaultSlot => ({ kind, payload: Uint8Array.of(kind) });
const blob = (...slots: VaultSlot[]): VaultBlob => ({
  slots,
  entriesIv: filled(12, 1),
  entriesCiphertext: filled(20, 2),
});
const ids = (b: VaultBlob) => b.slots.map((s) => ('payload' in s ? `o${s.kind}` : `${s.kind}:${s.slotId[0]}`));

describe('building slots', () => {
  it.each([
    ['password', buildPasswordSlot, 'correct horse', 1],
    ['recovery', buildRecoverySlot, 'DFBKMECEM5EPZ4ZRGXE8KVJ8HDKAR6', 3],
  ] as const)('builds a %s slot from the native wrap of the VEK', async (_kind, build, secret, kind) => {
    const crypto = new MemoryCrypto();
    await crypto.generateVek();
    const wrap = vi.spyOn(crypto, 'wrapVekPassword');
    const slot = await build(crypto, secret);
    const args = wrap.mock.calls[0]![0];
    const result = await wrap.mock.results[0]!.value;
    expect(slot.kind).toBe(kind);
    expect(args).toEqual({
      password: secret,
      saltB64: encodeBase64(slot.salt),
      slotIdB64: encodeBase64(slot.slotId),
      magicVersion: Array.from(magicVersion()),
    });
    expect([slot.salt.length, slot.slotId.length]).toEqual([16, 16]);
    expect([encodeBase64(slot.verifier), encodeBase64(slot.wrapIv), encodeBase64(slot.wrappedVek)]).toEqual([
      result.verifier,
      result.wrapIv,
      result.wrappedVek,
    ]);
  });

  it('seals a new vault under its slots with a payload that is never empty', async () => {
    const crypto = new MemoryCrypto();
    await crypto.generateVek();
    const slots = [await buildPasswordSlot(crypto, 'pw'), await buildRecoverySlot(crypto, 'CODE')];
    const decoded = decodeVaultBlob(await sealNewVault(crypto, slots, emptyEntriesPayload()));
    expect(decoded.slots).toEqual(slots);
    expect(decoded.entriesCiphertext.length).toBeGreaterThan(0);
    await expect(
      crypto.decryptWithVek(encodeBase64(decoded.entriesIv), encodeBase64(decoded.entriesCiphertext)),
    ).resolves.toBe('{"entries":[],"tombstones":[]}');
  });

  it('fails to seal while the vault is locked', async () => {
    await expect(sealNewVault(new MemoryCrypto(), [key(1, 1)], emptyEntriesPayload())).rejects.toThrow(
      'vault is locked',
    );
  });
});

const sixteen = (first: VaultSlot) => blob(first, ...Array.from({ length: 15 }, (_, i) => opaque(10 + i)));

describe('slot rules', () => {
  it.each<[string, () => VaultBlob, string[]]>([
    ['appendSlot adds at the end', () => appendSlot(blob(key(1, 1)), key(3, 2)), ['1:1', '3:2']],
    [
      'setPasswordSlot replaces every password slot',
      () => setPasswordSlot(blob(key(1, 1), key(3, 2), key(1, 3)), key(1, 4) as never),
      ['3:2', '1:4'],
    ],
    [
      'setPasswordSlot on 16 slots with one password slot stays at 16',
      () => setPasswordSlot(sixteen(key(1, 1)), key(1, 9) as never),
      [...ids(sixteen(key(1, 1))).slice(1), '1:9'],
    ],
    [
      'setRecoverySlot replaces every recovery slot',
      () => setRecoverySlot(blob(key(3, 1), key(1, 2), key(3, 3)), key(3, 4) as never),
      ['1:2', '3:4'],
    ],
    [
      'clearPasswordSlots leaves a security key and the rest',
      () => clearPasswordSlots(blob(key(1, 1), webauthn(2), opaque(9), key(3, 3))),
      ['2:2', 'o9', '3:3'],
    ],
    [
      'removeWebauthnSlot removes the slot with that id only',
      () => removeWebauthnSlot(blob(webauthn(1), webauthn(2), key(1, 3)), filled(16, 2)),
      ['2:1', '1:3'],
    ],
  ])('%s', (_case, apply, expected) => {
    expect(ids(apply())).toEqual(expected);
  });

  it.each<[string, () => VaultBlob, string]>([
    [
      'appendSlot on 16 slots',
      () => appendSlot(sixteen(key(1, 1)), key(3, 2)),
      'This vault already has the maximum number of slots (16).',
    ],
    [
      'setRecoverySlot on 16 slots without one',
      () => setRecoverySlot(sixteen(key(1, 1)), key(3, 2) as never),
      'This vault already has the maximum number of slots (16).',
    ],
    [
      'clearPasswordSlots without a password slot',
      () => clearPasswordSlots(blob(webauthn(1))),
      'This vault has no master password to disable.',
    ],
    [
      'clearPasswordSlots leaving only a recovery slot',
      () => clearPasswordSlots(blob(key(1, 1), key(3, 2))),
      "Can't disable the master password. Register a security key first so you can still unlock.",
    ],
    [
      'removeWebauthnSlot of an unknown id',
      () => removeWebauthnSlot(blob(webauthn(1), key(1, 2)), filled(16, 7)),
      'Security key not found on this vault.',
    ],
    [
      'removeWebauthnSlot of a password slot id',
      () => removeWebauthnSlot(blob(key(1, 1), webauthn(2)), filled(16, 1)),
      'Security key not found on this vault.',
    ],
    [
      'removeWebauthnSlot of the last unlock method',
      () => removeWebauthnSlot(blob(webauthn(1), key(3, 2)), filled(16, 1)),
      "Can't remove the last unlock method. Register another security key or set a master password first.",
    ],
  ])('%s is refused', (_case, apply, message) => {
    expect(apply).toThrow(new Error(message));
  });

  it('never changes the blob it is given', () => {
    const before = blob(key(1, 1), key(3, 2));
    setPasswordSlot(before, key(1, 5) as never);
    expect(ids(before)).toEqual(['1:1', '3:2']);
  });
});
