import { describe, expect, it } from 'vitest';
import golden from '../../../../fixtures/vectors/golden_vault.json';
import { decodeBase64, encodeBase64 } from '../encoding/base64';
import {
  decodeVaultBlob,
  encodeVaultBlob,
  getPasswordSlot,
  getRecoverySlots,
  getWebauthnSlots,
  magicVersion,
  VAULT_FORMAT_VERSION,
  VAULT_MAGIC,
  VaultBlobValidationError,
  type PasswordSlot,
  type VaultBlob,
  type VaultSlot,
  type WebauthnSlot,
} from './vault-file';

const filled = (n: number, value: number) => new Uint8Array(n).fill(value);

function keySlot(kind: 1 | 3, seed: number): VaultSlot {
  return {
    kind,
    slotId: filled(16, seed),
    salt: filled(16, seed + 1),
    verifier: filled(32, seed + 2),
    wrapIv: filled(12, seed + 3),
    wrappedVek: filled(48, seed + 4),
  } as VaultSlot;
}

function webauthnSlot(credentialLength: number): WebauthnSlot {
  return {
    kind: 2,
    slotId: filled(16, 9),
    credentialId: filled(credentialLength, 7),
    salt: filled(32, 1),
    verifier: filled(32, 2),
    wrapIv: filled(12, 3),
    wrappedVek: filled(48, 4),
  };
}

function blobOf(slots: VaultSlot[], ciphertext = new Uint8Array(0)): VaultBlob {
  return { slots, entriesIv: filled(12, 0xaa), entriesCiphertext: ciphertext };
}

/** A file built by hand: header with `count` slots, the raw slot records, then `tail`. */
function file(
  count: number,
  records: [kind: number, payload: Uint8Array][],
  tail: number[] = [],
  version = VAULT_FORMAT_VERSION,
) {
  const parts = [...VAULT_MAGIC, version, count];
  for (const [kind, payload] of records) parts.push(kind, payload.length >> 8, payload.length & 0xff, ...payload);
  return Uint8Array.from([...parts, ...tail]);
}

const IV = Array.from(filled(12, 0xaa));

describe('decodeVaultBlob refuses a damaged file with its first fault', () => {
  it.each<[string, Uint8Array, string]>([
    ['5 bytes', Uint8Array.of(...VAULT_MAGIC, VAULT_FORMAT_VERSION), 'vault blob too short: 5 bytes (need at least 6)'],
    [
      'other magic',
      Uint8Array.of(...VAULT_MAGIC.slice(0, 3), 0x32, VAULT_FORMAT_VERSION, 1),
      'invalid vault magic bytes (not a VLT1 file)',
    ],
    ['version 1, before any slot is read', file(1, [], [], 1), 'unsupported vault version: 1 (expected 2)'],
    ['no slots', file(0, []), 'vault has no slots'],
    ['17 slots', file(17, []), 'vault has 17 slots (max 16)'],
    [
      'a slot header two bytes before the end',
      Uint8Array.of(...file(1, []), 1, 0),
      'slot 0 truncated (header overruns blob)',
    ],
    [
      'a slot length past the end',
      Uint8Array.of(...file(1, []), 1, 0, 124, 1, 2),
      'slot 0 truncated (payload overruns blob)',
    ],
    ['a short password slot', file(1, [[1, filled(100, 1)]], IV), 'wrappedVek must be 48 bytes'],
    ['a recovery slot of 70 bytes', file(1, [[3, filled(70, 1)]], IV), 'wrapIv must be 12 bytes'],
    ['a webauthn payload of 142 bytes', file(1, [[2, filled(142, 0)]], IV), 'webauthn slot payload too short: 142'],
    [
      'a webauthn payload of 150 bytes whose credential id claims 9',
      file(1, [[2, Uint8Array.from({ length: 150 }, (_, i) => (i === 17 ? 9 : 0))]], IV),
      'webauthn slot payload length mismatch (credIdLen=9)',
    ],
    ['a second slot cut short', file(2, [[7, new Uint8Array(0)]], [1]), 'slot 1 truncated (header overruns blob)'],
    [
      'an IV cut short',
      file(1, [[7, new Uint8Array(0)]], IV.slice(0, 11)),
      'vault blob truncated (entries IV overruns blob)',
    ],
  ])('%s', (_case, bytes, message) => {
    expect(() => decodeVaultBlob(bytes)).toThrow(new Error(message));
  });
});

describe('decodeVaultBlob reads every slot kind', () => {
  it('reads the smallest file, one password slot and no ciphertext, in 145 bytes', () => {
    const bytes = encodeVaultBlob(blobOf([keySlot(1, 1)]));
    expect(bytes.length).toBe(145);
    const blob = decodeVaultBlob(bytes);
    expect(blob.entriesCiphertext.length).toBe(0);
    expect(blob.slots).toEqual([keySlot(1, 1)]);
  });

  it('ignores bytes past a password payload and does not write them again', () => {
    const payload = Uint8Array.from({ length: 130 }, (_, i) => i);
    const blob = decodeVaultBlob(file(1, [[1, payload]], [...IV, 5, 6]));
    expect((blob.slots[0] as PasswordSlot).wrappedVek).toEqual(payload.slice(76, 124));
    const again = encodeVaultBlob(blob);
    expect(again.length).toBe(6 + 3 + 124 + 12 + 2);
    expect(Array.from(again.slice(6, 9))).toEqual([1, 0, 124]);
  });

  it('keeps slots of unknown kinds, empty or not, in place through decode and encode', () => {
    const bytes = file(
      4,
      [
        [7, new Uint8Array(0)],
        [1, encodeVaultBlob(blobOf([keySlot(1, 1)])).slice(9, 133)],
        [200, Uint8Array.of(1, 2, 3)],
        [3, encodeVaultBlob(blobOf([keySlot(3, 5)])).slice(9, 133)],
      ],
      [...IV, 9, 9, 9],
    );
    const blob = decodeVaultBlob(bytes);
    expect(blob.slots.map((s) => s.kind)).toEqual([7, 1, 200, 3]);
    expect(blob.slots[0]).toEqual({ kind: 7, payload: new Uint8Array(0) });
    expect(encodeVaultBlob(blob)).toEqual(bytes);
  });

  it.each([1, 300, 65393])('round-trips a webauthn slot with a %i-byte credential id', (n) => {
    const blob = blobOf([webauthnSlot(n)], Uint8Array.of(1, 2, 3));
    const bytes = encodeVaultBlob(blob);
    expect(bytes.length).toBe(6 + 3 + 142 + n + 12 + 3);
    expect(decodeVaultBlob(bytes)).toEqual(blob);
  });
});

describe('encodeVaultBlob validates before it writes', () => {
  const issues = (blob: unknown) => {
    try {
      encodeVaultBlob(blob as VaultBlob);
    } catch (e) {
      expect(e).toBeInstanceOf(VaultBlobValidationError);
      return (e as VaultBlobValidationError).issues.map((i) => i.message);
    }
    throw new Error('encoded an invalid blob');
  };

  it.each<[string, unknown, string[]]>([
    ['no slot', blobOf([]), ['vault must have at least one slot']],
    ['17 slots', blobOf(Array.from({ length: 17 }, () => keySlot(1, 1))), ['vault has more slots than the max of 16']],
    ['a short salt', blobOf([{ ...keySlot(1, 1), salt: filled(15, 0) } as VaultSlot]), ['salt must be 16 bytes']],
    ['an IV of 16 bytes', { ...blobOf([keySlot(3, 1)]), entriesIv: filled(16, 0) }, ['entriesIv must be 12 bytes']],
    ['a webauthn salt of 16 bytes', blobOf([{ ...webauthnSlot(4), salt: filled(16, 0) }]), ['salt must be 32 bytes']],
    ['an empty credential id', blobOf([webauthnSlot(0)]), ['credentialId must be 1..65535 bytes']],
    [
      'a verifier that is a list',
      blobOf([{ ...keySlot(1, 1), verifier: [1, 2] } as unknown as VaultSlot]),
      ['expected Uint8Array'],
    ],
    [
      'an opaque slot given kind 2',
      blobOf([{ kind: 2, payload: new Uint8Array(0) }]),
      ['opaque slot kind is reserved'],
    ],
    [
      'a kind-1 slot without its fields',
      blobOf([{ kind: 1 } as unknown as VaultSlot]),
      [
        'expected Uint8Array',
        'expected Uint8Array',
        'expected Uint8Array',
        'expected Uint8Array',
        'expected Uint8Array',
      ],
    ],
    [
      'faults in two places',
      { ...blobOf([{ ...keySlot(1, 1), wrapIv: filled(1, 0) } as VaultSlot]), entriesCiphertext: 'x' },
      ['wrapIv must be 12 bytes', 'expected Uint8Array'],
    ],
  ])('refuses %s', (_case, blob, expected) => {
    expect(issues(blob)).toEqual(expected);
  });

  it('names the failing path in the error text', () => {
    expect(() =>
      encodeVaultBlob(blobOf([keySlot(1, 1), { ...keySlot(3, 1), salt: filled(2, 0) } as VaultSlot])),
    ).toThrow('slots.1.salt: salt must be 16 bytes');
  });

  it('refuses a webauthn payload over 65,535 bytes after validation', () => {
    expect(() => encodeVaultBlob(blobOf([webauthnSlot(65394)]))).toThrow(
      new Error('slot payload too large (65536 bytes, max 65535)'),
    );
  });
});

describe('slot getters', () => {
  const blob = blobOf([
    { kind: 9, payload: Uint8Array.of(1) },
    keySlot(3, 30),
    keySlot(1, 10),
    webauthnSlot(3),
    keySlot(1, 20),
    keySlot(3, 40),
  ]);

  it('finds the first password slot in file order', () => {
    expect(getPasswordSlot(blob)?.slotId).toEqual(filled(16, 10));
    expect(getPasswordSlot(blobOf([keySlot(3, 1)]))).toBeNull();
  });

  it('lists every recovery and webauthn slot in file order', () => {
    expect(getRecoverySlots(blob).map((s) => s.slotId[0])).toEqual([30, 40]);
    expect(getWebauthnSlots(blob)).toEqual([webauthnSlot(3)]);
  });

  it('hands out a fresh copy of the magic and version', () => {
    const first = magicVersion();
    first[4] = 1;
    expect(Array.from(magicVersion())).toEqual([...VAULT_MAGIC, VAULT_FORMAT_VERSION]);
  });
});

describe('the golden vault', () => {
  const bytes = decodeBase64(golden.fileB64);

  it('decodes to its known slots, IV and ciphertext', () => {
    expect(bytes.length).toBe(golden.fileSize);
    const blob = decodeVaultBlob(bytes);
    expect(
      blob.slots.map((s) => {
        const k = s as PasswordSlot;
        return {
          kind: k.kind,
          slotIdB64: encodeBase64(k.slotId),
          saltB64: encodeBase64(k.salt),
          verifierB64: encodeBase64(k.verifier),
          wrapIvB64: encodeBase64(k.wrapIv),
          wrappedVekB64: encodeBase64(k.wrappedVek),
        };
      }),
    ).toEqual(golden.slots);
    expect(encodeBase64(blob.entriesIv)).toBe(golden.entriesIvB64);
    expect(encodeBase64(blob.entriesCiphertext)).toBe(golden.entriesCiphertextB64);
  });

  it('re-encodes byte for byte', () => {
    expect(encodeVaultBlob(decodeVaultBlob(bytes))).toEqual(bytes);
  });

  it('carries the magic and version that native code mixes into its verifiers', () => {
    expect(Array.from(magicVersion())).toEqual(golden.magicVersion);
    expect(Array.from(bytes.slice(0, 5))).toEqual(golden.magicVersion);
  });
});
