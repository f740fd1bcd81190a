import { describe, expect, it } from 'vitest';
import { checkForm, formForPreset, formForTarget, formInput, type BackupForm } from './form';
import { presetById } from './providers';
import { readSealedSecrets } from './secrets';
import {
  backupFolder,
  backupPrefixFor,
  backupTargetsKey,
  editedTarget,
  isAcceptedTransportAddress,
  mergeBackupResults,
  migrateLegacyBackupTargets,
  normalizeS3Location,
  type BackupTarget,
} from './targets';

const s3Target = (over: Partial<BackupTarget> = {}): BackupTarget => ({
  id: 't1',
  providerId: 's3',
  provider: 's3',
  endpoint: 'https://s3.example',
  region: 'us-east-1',
  bucket: 'b',
  frequency: 'daily',
  keep: 30,
  creds: { wrap: 'os' },
  lastBackupAt: 1000,
  lastVaultHash: 'abc',
  lastError: 'old',
  failedAt: 900,
  failures: 2,
  ...over,
});

describe('folders', () => {
  it.each([
    [{ provider: 's3' as const, prefix: '/a/b/' }, 'a/b'],
    [{ provider: 's3' as const, prefix: '   ' }, 'corvane'],
    [{ provider: 'webdav' as const, path: ' /Backups/Corvane ', prefix: 'ignored' }, 'Backups/Corvane'],
    [{ provider: 'dropbox' as const, path: '/Apps' }, 'corvane'],
  ])('backupFolder of %o is %s', (target, folder) => {
    expect(backupFolder(target)).toBe(folder);
  });

  it('a shared target uses the folder for the default vault and folder-id for another', () => {
    const shared = s3Target({ prefix: 'corvane', sharedFolder: true });
    expect(backupPrefixFor(shared, 'v1', true)).toBe('corvane');
    expect(backupPrefixFor(shared, 'v2', false)).toBe('corvane-v2');
    expect(backupPrefixFor(s3Target(), 'v2', false)).toBe('corvane');
  });
});

describe('normalizeS3Location', () => {
  it.each([
    [
      'a full bucket address of another host',
      ['https://e.example', 'https://other.example:8443/b/x', ''],
      { endpoint: 'https://other.example:8443', bucket: 'b', prefix: 'x' },
    ],
    [
      'the same with a typed prefix',
      ['', 'https://other.example/b/x', '/p/'],
      { endpoint: 'https://other.example', bucket: 'b', prefix: 'x/p' },
    ],
    [
      'a path typed after the endpoint',
      ['https://e.example/b1', '', ''],
      { endpoint: 'https://e.example', bucket: 'b1' },
    ],
    ['a default port dropped', ['https://e.example:443', 'b', ''], { endpoint: 'https://e.example', bucket: 'b' }],
    [
      'an unparsable endpoint kept as typed',
      [' nonsense ', ' b ', ' /p/ '],
      { endpoint: 'nonsense', bucket: 'b', prefix: 'p' },
    ],
    [
      'an encoded path segment read back as typed',
      ['', 'http://127.0.0.1:9000/b/my%21(dir)%23x', ''],
      { endpoint: 'http://127.0.0.1:9000', bucket: 'b', prefix: 'my!(dir)#x' },
    ],
  ])('%s', (_, [endpoint, bucket, prefix], expected) => {
    expect(normalizeS3Location(endpoint!, bucket!, prefix!)).toEqual(expected);
  });
});

describe('http: only on this computer', () => {
  it.each([
    ['https://s3.example', true],
    ['http://127.0.0.1:9000', true],
    ['http://127.8.9.1', true],
    ['http://localhost:8080/dav', true],
    ['http://[::1]:8080', true],
    ['http://192.168.1.10:9000', false],
    ['HTTP://nas.local/dav', false],
    ['http://127.0.0.1.evil.example', false],
  ])('%s accepted: %s', (address, accepted) => {
    expect(isAcceptedTransportAddress(address)).toBe(accepted);
  });
});

describe('run results and edits', () => {
  it('a success clears the failure state; a failure counts on', () => {
    const [ok, bad] = mergeBackupResults(
      [s3Target({ id: 'a' }), s3Target({ id: 'b' })],
      { a: { hash: 'h' }, b: { hash: 'h', error: 'S3 PUT failed (403)' } },
      5000,
    );
    expect(ok).toEqual({
      ...s3Target({ id: 'a' }),
      lastBackupAt: 5000,
      lastVaultHash: 'h',
      lastError: undefined,
      failedAt: undefined,
      failures: undefined,
    });
    expect(Object.keys(ok!)).not.toContain('lastError');
    expect(bad).toMatchObject({ lastError: 'S3 PUT failed (403)', failedAt: 5000, failures: 3 });
  });

  it.each([
    ['the bucket', { bucket: 'b2' }, true],
    ['the prefix', { prefix: 'p' }, true],
    ['the endpoint', { endpoint: 'https://other.example' }, true],
    ['the region only', { region: 'eu-west-1' }, false],
    ['the number to keep only', { keep: 5 }, false],
  ])('editing %s drops the upload state: %s', (_, change, dropped) => {
    const target = s3Target();
    const input = {
      providerId: 's3',
      provider: 's3' as const,
      endpoint: 'https://s3.example',
      region: 'us-east-1',
      bucket: 'b',
      keep: 30,
      ...change,
    };
    const next = editedTarget(target, input, target.creds);
    expect(next.failedAt).toBeUndefined();
    expect(next.failures).toBeUndefined();
    expect(next.lastError).toBe('old');
    expect(next.lastBackupAt === undefined && next.lastVaultHash === undefined).toBe(dropped);
    expect(next.frequency).toBe('daily');
  });

  it('a shared target whose folder changes loses the mark', () => {
    const target = s3Target({ sharedFolder: true, prefix: 'corvane' });
    const base = { providerId: 's3', provider: 's3' as const, endpoint: 'https://s3.example', bucket: 'b' };
    expect(editedTarget(target, { ...base, prefix: 'corvane' }, target.creds).sharedFolder).toBe(true);
    expect(editedTarget(target, { ...base, prefix: 'other' }, target.creds).sharedFolder).toBeUndefined();
  });
});

describe('migration of the older configuration', () => {
  function store(initial: Record<string, unknown>) {
    const meta = new Map(Object.entries(initial));
    return {
      meta,
      getMeta: async (k: string) => meta.get(k),
      setMeta: async (k: string, v: unknown) => void meta.set(k, v),
      removeMeta: async (k: string) => void meta.delete(k),
    };
  }

  it('one older target reaches every vault without its own key, with one new id, as a shared folder', async () => {
    const own = [s3Target({ id: 'mine' })];
    const s = store({ 'backup.config': { provider: 's3', bucket: 'b' }, [backupTargetsKey('v2')]: own });
    await migrateLegacyBackupTargets(s, ['v1', 'v2', 'v3'], () => 'new-id');
    const expected = [{ provider: 's3', bucket: 'b', id: 'new-id', sharedFolder: true }];
    expect(s.meta.get(backupTargetsKey('v1'))).toEqual(expected);
    expect(s.meta.get(backupTargetsKey('v3'))).toEqual(expected);
    expect(s.meta.get(backupTargetsKey('v2'))).toBe(own);
    expect(s.meta.has('backup.config') || s.meta.has('backup.targets')).toBe(false);
  });

  it('without a vault nothing moves', async () => {
    const s = store({ 'backup.targets': [s3Target()] });
    await migrateLegacyBackupTargets(s, [], () => 'x');
    expect(s.meta.has('backup.targets')).toBe(true);
  });
});

describe('the settings form', () => {
  const withForm = (id: string, over: Partial<BackupForm>) => ({ ...formForPreset(presetById(id)!), ...over });
  const keys = { accessKeyId: 'AK', secretAccessKey: 'SK' };

  it.each([
    ['R2 with its endpoint template unchanged', withForm('r2', { bucket: 'b', ...keys }), false],
    [
      'R2 with the account id filled in',
      withForm('r2', { endpoint: 'https://abc.r2.cloudflarestorage.com', bucket: 'b', ...keys }),
      true,
    ],
    ['a full bucket address and no endpoint', withForm('s3', { bucket: 'https://minio.example/b', ...keys }), true],
    ['no bucket', withForm('backblaze', keys), false],
    ['one secret only', withForm('wasabi', { bucket: 'b', accessKeyId: 'AK' }), false],
    [
      'a plain http: address on the network',
      withForm('s3', { endpoint: 'http://10.0.0.5:9000', bucket: 'b', ...keys }),
      false,
    ],
    [
      'a plain http: address on this computer',
      withForm('s3', { endpoint: 'http://127.0.0.1:9000', bucket: 'b', ...keys }),
      true,
    ],
    ['WebDAV without a server', withForm('webdav', { username: 'u', password: 'p' }), false],
    [
      'WebDAV with a server',
      withForm('nextcloud', {
        serverUrl: 'https://cloud.example/remote.php/dav/files/me',
        username: 'u',
        password: 'p',
      }),
      true,
    ],
  ])('%s: Save enabled %s', (_, form, enabled) => {
    expect(checkForm(form, undefined, false).canSave).toBe(enabled);
  });

  it('editing: blank secrets keep the saved ones, one filled disables Save, a new origin needs both', () => {
    const target = s3Target();
    const form = formForTarget(target, presetById('s3')!);
    expect(checkForm(form, target, false).canSave).toBe(true);
    expect(formInput(form).secrets).toBeUndefined();
    expect(checkForm({ ...form, accessKeyId: 'AK' }, target, false).canSave).toBe(false);
    expect(checkForm({ ...form, bucket: 'b2' }, target, false)).toMatchObject({
      canSave: true,
      secretsRequired: false,
    });
    const moved = { ...form, endpoint: 'https://elsewhere.example' };
    expect(checkForm(moved, target, false)).toMatchObject({ canSave: false, secretsRequired: true });
    expect(checkForm({ ...moved, ...keys }, target, false).canSave).toBe(true);
    expect(checkForm({ ...form }, target, true).canSave).toBe(false);
  });

  it('a preset opens Advanced when its address must be typed', () => {
    expect(formForPreset(presetById('s3')!).advancedOpen).toBe(true);
    expect(formForPreset(presetById('webdav')!).advancedOpen).toBe(true);
    expect(formForPreset(presetById('wasabi')!).advancedOpen).toBe(false);
    expect(formForPreset(presetById('pcloud')!).advancedOpen).toBe(false);
  });
});

describe('unreadable sealed secrets', () => {
  const SECRET = 'hunter2-very-secret';
  it.each([
    [
      'not JSON',
      `{"username":"u","password":${SECRET}}`,
      /^sealed WebDAV credentials unreadable: not JSON( at position \d+)?$/,
    ],
    [
      'a string',
      JSON.stringify(SECRET),
      /^sealed WebDAV credentials unreadable: expected an object at position 0, found string$/,
    ],
    [
      'a missing key',
      JSON.stringify({ username: SECRET }),
      /^sealed WebDAV credentials unreadable: key "password" missing$/,
    ],
    [
      'a mistyped key',
      JSON.stringify({ username: 'u', password: 7 }),
      /^sealed WebDAV credentials unreadable: key "password" is number, not a string$/,
    ],
  ])('%s names the fault, never the value', (_, text, message) => {
    let error: unknown;
    try {
      readSealedSecrets('webdav', text);
    } catch (e) {
      error = e;
    }
    expect((error as Error).message).toMatch(message);
    expect((error as Error).message).not.toContain(SECRET);
  });
});
