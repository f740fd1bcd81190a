import { describe, expect, it } from 'vitest';
import type { BackupStore, StoredObject } from './clients';
import { backupObjectKey, backupStamp, keysToPrune, partialKeyFor, stalePartialKeys } from './naming';
import { uploadBackup } from './upload';

const VAULT = '1a2b3c4d-5e6f-4a00-8000-000000000001';
const OTHER = '99887766-5e6f-4a00-8000-000000000002';
const AT = Date.UTC(2025, 0, 2, 3, 4, 5, 678);

describe('object names and partials', () => {
  it.each([
    ['with a vault id', 'corvane', VAULT, 'corvane/corvane-20250102T030405Z-0123abcd-v1a2b3c4d.corvane'],
    ['without a vault id', 'corvane', undefined, 'corvane/corvane-20250102T030405Z-0123abcd.corvane'],
    ['in a nested folder', 'a/b', VAULT, 'a/b/corvane-20250102T030405Z-0123abcd-v1a2b3c4d.corvane'],
  ])('%s', (_, folder, vaultId, expected) => {
    expect(backupObjectKey(folder, backupStamp(AT), '0123abcd' + 'f'.repeat(56), vaultId)).toBe(expected);
  });

  it.each([
    ['corvane/x.corvane', 'corvane/.x.corvane.partial'],
    ['x.corvane', '.x.corvane.partial'],
    ['a/b/c.corvane', 'a/b/.c.corvane.partial'],
  ])('the partial of %s is %s', (key, partial) => {
    expect(partialKeyFor(key)).toBe(partial);
  });
});

const item = (key: string, lastModified = '2025-01-01T00:00:00.000Z'): StoredObject => ({ key, size: 1, lastModified });
const copy = (stamp: string, vaultId?: string, folder = 'corvane') =>
  item(backupObjectKey(folder, stamp, 'abcdef01', vaultId));

describe('pruning selection', () => {
  const mine = ['20250101T000000Z', '20250102T000000Z', '20250103T000000Z', '20250104T000000Z'].map((s) =>
    copy(s, VAULT),
  );
  const theirs = ['20250101T000000Z', '20250102T000000Z', '20250103T000000Z'].map((s) => copy(s, OTHER));
  const untagged = ['20240101T000000Z', '20240102T000000Z'].map((s) => copy(s));

  it('keeps the newest of this vault and never touches another vault’s or untagged copies', () => {
    expect(keysToPrune([...theirs, ...mine, ...untagged], 2, VAULT, 'corvane')).toEqual([mine[1]!.key, mine[0]!.key]);
  });

  it('a shared-folder upload prunes untagged copies only', () => {
    expect(keysToPrune([...mine, ...untagged], 1, undefined, 'corvane')).toEqual([untagged[0]!.key]);
  });

  it.each([
    ['a copy in a subfolder', 'corvane/sub/corvane-20200101T000000Z-abcdef01-v1a2b3c4d.corvane'],
    ['a copy in a sibling folder', 'corvane-old/corvane-20200101T000000Z-abcdef01-v1a2b3c4d.corvane'],
    ['a user file that only starts like a copy', 'corvane/corvane-notes-v1a2b3c4d.corvane'],
    ['a name with extra text before the tag', 'corvane/corvane-20200101T000000Z-abcdef01-extra-v1a2b3c4d.corvane'],
    [
      'a copy under a folder that only contains the name',
      'x/corvane/corvane-20200101T000000Z-abcdef01-v1a2b3c4d.corvane',
    ],
  ])('never selects %s', (_, key) => {
    expect(keysToPrune([item(key), ...mine], 1, VAULT, 'corvane')).not.toContain(key);
  });

  it('keep 0 selects nothing', () => {
    expect(keysToPrune(mine, 0, VAULT, 'corvane')).toEqual([]);
  });

  it('a folder holding regex characters matches only itself', () => {
    const folder = 'my!(dir)#x';
    const own = ['20250101T000000Z', '20250102T000000Z'].map((s) => copy(s, VAULT, folder));
    const lookalike = copy('20240101T000000Z', VAULT, 'my!dir#x');
    expect(keysToPrune([...own, lookalike], 1, VAULT, folder)).toEqual([own[0]!.key]);
  });
});

describe('stale partials', () => {
  const now = Date.UTC(2025, 5, 1, 12, 0, 0);
  const partial = (vaultId: string | undefined) =>
    partialKeyFor(backupObjectKey('corvane', '20250601T100000Z', 'abcdef01', vaultId));
  it.each([
    ['modified exactly an hour ago', new Date(now - 3_600_000).toUTCString(), false],
    ['modified an hour and a second ago', new Date(now - 3_601_000).toUTCString(), true],
    ['with an unparsable time', 'yesterday-ish', false],
  ])('a partial %s: removed %s', (_, lastModified, removed) => {
    const key = partial(VAULT);
    expect(stalePartialKeys([item(key, lastModified)], now, VAULT, 'corvane')).toEqual(removed ? [key] : []);
  });

  it('another family’s partial stays', () => {
    const old = new Date(now - 7_200_000).toUTCString();
    expect(stalePartialKeys([item(partial(OTHER), old), item(partial(undefined), old)], now, VAULT, 'corvane')).toEqual(
      [],
    );
  });
});

/** A store in memory that can be told to fail its listing. */
function memoryStore(initial: StoredObject[] = [], failList = false) {
  const objects = new Map(initial.map((o) => [o.key, o]));
  const calls: string[] = [];
  const store: BackupStore = {
    put: async (key, bytes) => {
      calls.push(`put ${key}`);
      objects.set(key, { key, size: bytes.length, lastModified: new Date(AT).toISOString() });
    },
    get: async () => new Uint8Array(),
    list: async (prefix) => {
      calls.push(`list ${prefix}`);
      if (failList) throw new Error('S3 GET failed (500)');
      return [...objects.values()].filter((o) => o.key.startsWith(prefix));
    },
    remove: async (key) => {
      calls.push(`remove ${key}`);
      objects.delete(key);
    },
  };
  return { store, objects, calls };
}

describe('uploadBackup', () => {
  const bytes = new TextEncoder().encode('VLT1 sealed bytes');

  it('with keep 2 and three earlier copies of this vault plus three of another, removes this vault’s two oldest', async () => {
    const earlier = ['20241201T000000Z', '20241202T000000Z', '20241203T000000Z'];
    const { store, objects } = memoryStore([
      ...earlier.map((s) => copy(s, VAULT)),
      ...earlier.map((s) => copy(s, OTHER)),
    ]);
    const result = await uploadBackup(store, bytes, { prefix: 'corvane', keep: 2, now: AT, vaultId: VAULT });
    expect(result.prunedKeys).toEqual([copy(earlier[1]!, VAULT).key, copy(earlier[0]!, VAULT).key]);
    expect([...objects.keys()].filter((k) => k.includes('-v9988'))).toHaveLength(3);
    expect(objects.has(result.key)).toBe(true);
    expect(result.uploaded).toBe(bytes.length);
    expect(result.hash).toMatch(/^[0-9a-f]{64}$/);
    expect(result.key).toBe(`corvane/corvane-20250102T030405Z-${result.hash.slice(0, 8)}-v1a2b3c4d.corvane`);
  });

  it('names the copy after a hash the caller already has', async () => {
    const { store } = memoryStore();
    const hash = 'ab'.repeat(32);
    const result = await uploadBackup(store, bytes, { keep: 0, now: AT, hash });
    expect(result.hash).toBe(hash);
    expect(result.key).toBe('corvane/corvane-20250102T030405Z-abababab.corvane');
  });

  it('keep 0 uploads without listing', async () => {
    const { store, calls } = memoryStore();
    await uploadBackup(store, bytes, { keep: 0, now: AT });
    expect(calls).toEqual([expect.stringMatching(/^put corvane\/corvane-/)]);
  });

  it('a listing failure after the put still counts as an upload, with nothing pruned', async () => {
    const { store } = memoryStore([], true);
    await expect(uploadBackup(store, bytes, { now: AT })).resolves.toMatchObject({ prunedKeys: [] });
  });

  it('a failed put fails the upload and lists nothing', async () => {
    const { store, calls } = memoryStore();
    store.put = async () => {
      throw new Error('S3 PUT failed (403)');
    };
    await expect(uploadBackup(store, bytes, { now: AT })).rejects.toThrow('S3 PUT failed (403)');
    expect(calls).toEqual([]);
  });
});
