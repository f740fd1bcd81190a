import { afterEach, describe, expect, expectTypeOf, it, vi } from 'vitest';
import type { AutofillIndex, VaultCrypto, VaultStorage } from '../core/vault/platform-api';
import { VAULT_MAGIC } from '../core/vault/vault-file';
import { createDesktopPlatform, deviceLabelFor, type DesktopPlatform } from './desktop';
import { loadCatalog } from '../i18n/catalogs';
import { noDeviceSync, type DeviceSyncEngine } from './deviceSync';
import type { ShellPlugins } from './shellPlugins';
import { emitNativeEvent, installFakeBridge, type FakeHandler } from './testing/fakeBridge';

afterEach(() => {
  delete window.__corvaneHost;
});

function fakePlugins(): ShellPlugins {
  return {
    clipboard: { writeText: vi.fn(async () => {}), readText: vi.fn(async () => null), clear: vi.fn(async () => {}) },
    dialog: { save: vi.fn(async () => null), message: vi.fn(async () => {}), ask: vi.fn(async () => false) },
    opener: { openUrl: vi.fn(async () => {}) },
    autostart: { isEnabled: vi.fn(async () => true), enable: vi.fn(async () => {}), disable: vi.fn(async () => {}) },
    event: { emit: vi.fn(async () => {}) },
    log: { write: vi.fn(async () => {}) },
    app: { version: vi.fn(async () => '1.4.2') },
    process: { restart: vi.fn(async () => {}) },
  };
}

function setup(handlers: Record<string, FakeHandler> = {}, plugins = fakePlugins()) {
  const bridge = installFakeBridge(handlers);
  const platform = createDesktopPlatform({ plugins, userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64)' });
  return { bridge, platform, plugins };
}

const magic = [...VAULT_MAGIC, 0x01];
const slot = { password: 'pw', saltB64: 'c2FsdA==', slotIdB64: 'aWQ=', magicVersion: Uint8Array.from(magic) };
const sealed = { verifierB64: 'dg==', wrapIvB64: 'aXY=', wrappedVekB64: 'dms=' };
const payload = { ciphertext: 'Yw==', iv: 'aQ==', wrappedDek: 'ZA==', dekIv: 'ZGk=' };
const response = (status: number, body: number[] = [111, 107]) => ({ status, body });

// Each member: what the page passes, the command and argument object native code receives, what native code answers,
// and what the member resolves with.
const commandRows: Array<{
  name: string;
  call: (p: DesktopPlatform) => Promise<unknown>;
  cmd: string;
  args: Record<string, unknown>;
  reply: FakeHandler;
  result: unknown;
}> = [
  {
    name: 'storage.hasVaultHandle without an id',
    call: (p) => p.storage.hasVaultHandle(),
    cmd: 'storage_has_vault',
    args: {},
    reply: true,
    result: true,
  },
  {
    name: 'storage.hasVaultHandle with an id',
    call: (p) => p.storage.hasVaultHandle('v1'),
    cmd: 'storage_has_vault',
    args: { vaultId: 'v1' },
    reply: false,
    result: false,
  },
  {
    name: 'storage.readVaultBlob',
    call: (p) => p.storage.readVaultBlob('v1'),
    cmd: 'storage_read_vault',
    args: { vaultId: 'v1' },
    reply: [0, 128, 255],
    result: Uint8Array.from([0, 128, 255]),
  },
  {
    name: 'storage.writeVaultBlob',
    call: (p) => p.storage.writeVaultBlob(Uint8Array.from([1, 2, 255])),
    cmd: 'storage_write_vault',
    args: { blob: [1, 2, 255] },
    reply: null,
    result: undefined,
  },
  {
    name: 'storage.readVaultBackup without a backup copy',
    call: (p) => p.storage.readVaultBackup(),
    cmd: 'storage_read_vault_backup',
    args: {},
    reply: null,
    result: null,
  },
  {
    name: 'storage.readVaultBackup with a backup copy',
    call: (p) => p.storage.readVaultBackup('v2'),
    cmd: 'storage_read_vault_backup',
    args: { vaultId: 'v2' },
    reply: [9],
    result: Uint8Array.from([9]),
  },
  {
    name: 'storage.restoreVaultFromBackup',
    call: (p) => p.storage.restoreVaultFromBackup(),
    cmd: 'storage_restore_vault_backup',
    args: {},
    reply: false,
    result: false,
  },
  {
    name: 'storage.deleteVaultBlob',
    call: (p) => p.storage.deleteVaultBlob('v3'),
    cmd: 'storage_delete_vault',
    args: { vaultId: 'v3' },
    reply: null,
    result: undefined,
  },
  {
    name: 'storage.getMeta of a key never set',
    call: (p) => p.storage.getMeta('nothing'),
    cmd: 'storage_get_meta',
    args: { key: 'nothing' },
    reply: null,
    result: undefined,
  },
  {
    name: 'storage.getMeta of a stored value',
    call: (p) => p.storage.getMeta('k'),
    cmd: 'storage_get_meta',
    args: { key: 'k' },
    reply: { a: [1, false] },
    result: { a: [1, false] },
  },
  {
    name: 'crypto.wrapVekPassword',
    call: (p) => p.crypto.wrapVekPassword(slot),
    cmd: 'crypto_wrap_vek_password',
    args: { password: 'pw', saltB64: 'c2FsdA==', slotIdB64: 'aWQ=', magicVersion: magic },
    reply: { verifier: 'v', wrapIv: 'w', wrappedVek: 'x' },
    result: { verifier: 'v', wrapIv: 'w', wrappedVek: 'x' },
  },
  {
    name: 'crypto.verifyPasswordSlot',
    call: (p) => p.crypto.verifyPasswordSlot({ ...slot, verifierB64: 'dg==' }),
    cmd: 'crypto_verify_password_slot',
    args: { password: 'pw', saltB64: 'c2FsdA==', slotIdB64: 'aWQ=', verifierB64: 'dg==', magicVersion: magic },
    reply: true,
    result: true,
  },
  {
    name: 'crypto.wrapVekWebauthn',
    call: (p) => p.crypto.wrapVekWebauthn({ hmacSecretB64: 'aA==', slotIdB64: 'aWQ=', magicVersion: magic }),
    cmd: 'crypto_wrap_vek_webauthn',
    args: { hmacSecretB64: 'aA==', slotIdB64: 'aWQ=', magicVersion: magic },
    reply: { verifier: 'v', wrapIv: 'w', wrappedVek: 'x' },
    result: { verifier: 'v', wrapIv: 'w', wrappedVek: 'x' },
  },
  {
    name: 'crypto.encryptEntry',
    call: (p) => p.crypto.encryptEntry('{"id":"e1"}'),
    cmd: 'crypto_encrypt_entry',
    args: { plaintextJson: '{"id":"e1"}' },
    reply: payload,
    result: payload,
  },
  {
    name: 'crypto.encryptEntries',
    call: (p) => p.crypto.encryptEntries(['{"a":1}', 'x']),
    cmd: 'crypto_encrypt_entries',
    args: { plaintexts: ['{"a":1}', 'x'] },
    reply: [payload, payload],
    result: [payload, payload],
  },
  {
    name: 'crypto.decryptEntries',
    call: (p) => p.crypto.decryptEntries([payload, payload]),
    cmd: 'crypto_decrypt_entries',
    args: { payloads: [payload, payload] },
    reply: ['{}', '[]'],
    result: ['{}', '[]'],
  },
  {
    name: 'crypto.decryptWithVek',
    call: (p) => p.crypto.decryptWithVek('aQ==', 'Yw=='),
    cmd: 'crypto_decrypt_with_vek',
    args: { iv: 'aQ==', ciphertext: 'Yw==' },
    reply: 'text',
    result: 'text',
  },
  {
    name: 'crypto.passkeyImportPkcs8',
    call: (p) => p.crypto.passkeyImportPkcs8('cGs='),
    cmd: 'crypto_passkey_import_pkcs8',
    args: { pkcs8B64: 'cGs=' },
    reply: { privateKey: 'a', publicKeyCose: 'b', alg: -7 },
    result: { privateKey: 'a', publicKeyCose: 'b', alg: -7 },
  },
  {
    name: 'crypto.openKdbx without a key file',
    call: (p) => p.crypto.openKdbx({ fileB64: 'Zg==', password: 'pw' }),
    cmd: 'crypto_open_kdbx',
    args: { fileB64: 'Zg==', password: 'pw' },
    reply: [],
    result: [],
  },
  {
    name: 'autofill.setIndex, ignoring a lease',
    call: (p) => p.autofill.setIndex([{ id: 'e1', type: 'login' }], { lease: 7 }),
    cmd: 'link_set_index',
    args: { entries: [{ id: 'e1', type: 'login' }] },
    reply: null,
    result: undefined,
  },
  {
    name: 'pairing.forget',
    call: (p) => p.pairing.forget('cGs='),
    cmd: 'pairing_forget',
    args: { publicKey: 'cGs=' },
    reply: true,
    result: true,
  },
  {
    name: 'pairing.armSyncInvite',
    call: (p) => p.pairing.armSyncInvite('code', 60_000),
    cmd: 'link_arm_sync_invite',
    args: { payload: 'code', ttlMs: 60_000 },
    reply: null,
    result: undefined,
  },
  {
    name: 'pairing.identity',
    call: (p) => p.pairing.identity(),
    cmd: 'pairing_public_key',
    args: {},
    reply: 'aWQ=',
    result: 'aWQ=',
  },
  {
    name: 'backupCreds.status with the tier "none"',
    call: (p) => p.backupCreds.status(),
    cmd: 'backup_creds_tier',
    args: {},
    reply: 'none',
    result: { unattended: false, reason: 'no-credential-store' },
  },
  {
    name: 'backupCreds.status with the tier "kernel"',
    call: (p) => p.backupCreds.status(),
    cmd: 'backup_creds_tier',
    args: {},
    reply: 'kernel',
    result: { unattended: true },
  },
  {
    name: 'backupCreds.save, secrets as JSON text',
    call: (p) => p.backupCreds.save('v1', 't1', { username: 'u', password: 'p' }, 'https://dav.example'),
    cmd: 'backup_creds_save',
    args: {
      vaultId: 'v1',
      targetId: 't1',
      origin: 'https://dav.example',
      secrets: '{"username":"u","password":"p"}',
    },
    reply: null,
    result: undefined,
  },
  {
    name: 'http.send without headers or body',
    call: (p) => p.http.send({ method: 'GET', url: 'https://a.example/x' }),
    cmd: 'http_send',
    args: { method: 'GET', url: 'https://a.example/x', headers: {}, body: null },
    reply: response(200),
    result: { status: 200, ok: true, body: Uint8Array.from([111, 107]) },
  },
  {
    name: 'http.send with an empty body',
    call: (p) =>
      p.http.send({ method: 'PUT', url: 'https://a.example/x', headers: { a: 'b' }, body: new Uint8Array() }),
    cmd: 'http_send',
    args: { method: 'PUT', url: 'https://a.example/x', headers: { a: 'b' }, body: [] },
    reply: response(204, []),
    result: { status: 204, ok: true, body: new Uint8Array() },
  },
  {
    name: 'backupCreds.transport for an S3 target',
    call: (p) =>
      p.backupCreds
        .transport('v1', { id: 't1', provider: 's3', region: 'eu-west-1' })
        .send({ method: 'PUT', url: 'https://s3.example/b/k', body: [7] }),
    cmd: 'backup_send',
    args: {
      vaultId: 'v1',
      targetId: 't1',
      auth: { kind: 's3', region: 'eu-west-1' },
      method: 'PUT',
      url: 'https://s3.example/b/k',
      headers: {},
      body: [7],
    },
    reply: response(200, []),
    result: { status: 200, ok: true, body: new Uint8Array() },
  },
  {
    name: 'backupCreds.transport for an S3 target without a region',
    call: (p) => p.backupCreds.transport('v1', { id: 't1', provider: 's3' }).send({ method: 'GET', url: 'https://s' }),
    cmd: 'backup_send',
    args: {
      vaultId: 'v1',
      targetId: 't1',
      auth: { kind: 's3', region: '' },
      method: 'GET',
      url: 'https://s',
      headers: {},
      body: null,
    },
    reply: response(404, []),
    result: { status: 404, ok: false, body: new Uint8Array() },
  },
  {
    name: 'backupCreds.transport for a WebDAV target',
    call: (p) =>
      p.backupCreds.transport('v1', { id: 't2', provider: 'webdav' }).send({ method: 'GET', url: 'https://d' }),
    cmd: 'backup_send',
    args: {
      vaultId: 'v1',
      targetId: 't2',
      auth: { kind: 'basic' },
      method: 'GET',
      url: 'https://d',
      headers: {},
      body: null,
    },
    reply: response(207),
    result: { status: 207, ok: true, body: Uint8Array.from([111, 107]) },
  },
  {
    name: 'backupCreds.transportWithSecrets for an S3 target',
    call: (p) =>
      p.backupCreds
        .transportWithSecrets(
          { id: 't1', provider: 's3', region: 'us-east-1' },
          { accessKeyId: 'AKIA', secretAccessKey: 'shh' },
        )
        .send({ method: 'GET', url: 'https://s' }),
    cmd: 'backup_send',
    args: {
      vaultId: '',
      targetId: 't1',
      auth: { kind: 's3Inline', region: 'us-east-1', accessKeyId: 'AKIA', secretAccessKey: 'shh' },
      method: 'GET',
      url: 'https://s',
      headers: {},
      body: null,
    },
    reply: response(200),
    result: { status: 200, ok: true, body: Uint8Array.from([111, 107]) },
  },
  {
    name: 'backupCreds.transportWithSecrets for a WebDAV target',
    call: (p) =>
      p.backupCreds
        .transportWithSecrets({ id: 't2', provider: 'webdav' }, { username: 'u', password: 'p' })
        .send({ method: 'GET', url: 'https://d' }),
    cmd: 'backup_send',
    args: {
      vaultId: '',
      targetId: 't2',
      auth: { kind: 'basicInline', username: 'u', password: 'p' },
      method: 'GET',
      url: 'https://d',
      headers: {},
      body: null,
    },
    reply: response(401, []),
    result: { status: 401, ok: false, body: new Uint8Array() },
  },
];

describe('members and their commands', () => {
  it.each(commandRows)('$name', async ({ call, cmd, args, reply, result }) => {
    const { bridge, platform } = setup({ [cmd]: reply });
    await expect(call(platform)).resolves.toEqual(result);
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  it.each([
    [199, false],
    [200, true],
    [299, true],
    [300, false],
  ])('takes status %i as ok: %s', async (status, ok) => {
    const { platform } = setup({ http_send: response(status) });
    expect((await platform.http.send({ method: 'GET', url: 'https://a' })).ok).toBe(ok);
  });

  it('passes a native error text through unchanged', async () => {
    const { platform } = setup({
      storage_read_vault: () => {
        throw new Error('read vault: No such file or directory (os error 2)');
      },
    });
    await expect(platform.storage.readVaultBlob()).rejects.toThrow(
      /^read vault: No such file or directory \(os error 2\)$/,
    );
  });

  it('satisfies what the vault code asks of the platform object', () => {
    const { platform } = setup();
    expectTypeOf(platform.crypto).toExtend<VaultCrypto>();
    expectTypeOf(platform.storage).toExtend<VaultStorage>();
    expectTypeOf(platform.autofill).toExtend<AutofillIndex>();
  });
});

describe('meta subscriptions', () => {
  it.each([
    ['setMeta', (p: DesktopPlatform) => p.storage.setMeta('k', 1), 'storage_set_meta'],
    ['removeMeta', (p: DesktopPlatform) => p.storage.removeMeta('k'), 'storage_remove_meta'],
  ])('%s of the key calls its subscribers in order once the write succeeded', async (_m, write, cmd) => {
    const seen: string[] = [];
    const { platform } = setup({
      [cmd]: () => {
        seen.push('native');
        return null;
      },
    });
    platform.storage.subscribeMeta('k', (...args: unknown[]) => seen.push(`first(${args.length})`));
    platform.storage.subscribeMeta('k', () => seen.push('second'));
    platform.storage.subscribeMeta('other', () => seen.push('other'));
    await write(platform);
    expect(seen).toEqual(['native', 'first(0)', 'second']);
  });

  it.each([
    ['setMeta', (p: DesktopPlatform) => p.storage.setMeta('k', 1), 'storage_set_meta'],
    ['removeMeta', (p: DesktopPlatform) => p.storage.removeMeta('k'), 'storage_remove_meta'],
  ])('a failed %s notifies nobody', async (_m, write, cmd) => {
    const { platform } = setup({
      [cmd]: () => {
        throw new Error('write meta: disk full');
      },
    });
    const callback = vi.fn();
    platform.storage.subscribeMeta('k', callback);
    await expect(write(platform)).rejects.toThrow('write meta: disk full');
    expect(callback).not.toHaveBeenCalled();
  });

  it('stops calling a callback once unsubscribed, and keeps a new subscription of the key working', async () => {
    const { platform } = setup({ storage_set_meta: null });
    const gone = vi.fn();
    const unsubscribe = platform.storage.subscribeMeta('k', gone);
    await platform.storage.setMeta('k', 1);
    unsubscribe();
    unsubscribe();
    await platform.storage.setMeta('k', 2);
    const later = vi.fn();
    platform.storage.subscribeMeta('k', later);
    await platform.storage.setMeta('k', 3);
    expect(gone).toHaveBeenCalledTimes(1);
    expect(later).toHaveBeenCalledTimes(1);
  });

  it('still resolves the write when a subscriber throws, and calls the others', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { platform } = setup({ storage_set_meta: null });
    const after = vi.fn();
    platform.storage.subscribeMeta('k', () => {
      throw new Error('subscriber bug');
    });
    platform.storage.subscribeMeta('k', after);
    await expect(platform.storage.setMeta('k', 1)).resolves.toBeUndefined();
    expect(after).toHaveBeenCalledOnce();
  });
});

describe('lock-state listeners', () => {
  const unwrapPassword = { ...slot, ...sealed };
  const unwrapWebauthn = { hmacSecretB64: 'aA==', slotIdB64: 'aWQ=', magicVersion: magic, ...sealed };

  it.each<[string, (p: DesktopPlatform) => Promise<unknown>, string, FakeHandler, boolean[]]>([
    ['generateVek', (p) => p.crypto.generateVek(), 'crypto_generate_vek', 'dmVr', [false]],
    ['unlockWithVek', (p) => p.crypto.unlockWithVek('dmVr'), 'crypto_unlock_with_vek', null, [false]],
    [
      'unwrapVekPassword answering true',
      (p) => p.crypto.unwrapVekPassword(unwrapPassword),
      'crypto_unwrap_vek_password',
      true,
      [false],
    ],
    [
      'unwrapVekPassword answering false',
      (p) => p.crypto.unwrapVekPassword(unwrapPassword),
      'crypto_unwrap_vek_password',
      false,
      [],
    ],
    [
      'unwrapVekWebauthn answering true',
      (p) => p.crypto.unwrapVekWebauthn(unwrapWebauthn),
      'crypto_unwrap_vek_webauthn',
      true,
      [false],
    ],
    [
      'unwrapVekWebauthn answering false',
      (p) => p.crypto.unwrapVekWebauthn(unwrapWebauthn),
      'crypto_unwrap_vek_webauthn',
      false,
      [],
    ],
    ['lock', (p) => p.crypto.lock(), 'crypto_lock', null, [true]],
    ['isLocked', (p) => p.crypto.isLocked(), 'crypto_is_locked', true, []],
    ['exportVek', (p) => p.crypto.exportVek(), 'crypto_export_vek', 'dmVr', []],
    [
      'verifyPasswordSlot',
      (p) => p.crypto.verifyPasswordSlot({ ...slot, verifierB64: 'dg==' }),
      'crypto_verify_password_slot',
      true,
      [],
    ],
  ])('%s tells the listeners %j', async (_name, call, cmd, reply, told) => {
    const { platform } = setup({ [cmd]: reply });
    const first: boolean[] = [];
    const second: boolean[] = [];
    platform.onLockStateChange((locked) => first.push(locked));
    platform.onLockStateChange((locked) => second.push(locked));
    await call(platform);
    expect(first).toEqual(told);
    expect(second).toEqual(told);
  });

  it.each<[string, (p: DesktopPlatform) => Promise<unknown>, string]>([
    ['generateVek', (p) => p.crypto.generateVek(), 'crypto_generate_vek'],
    ['unlockWithVek', (p) => p.crypto.unlockWithVek('dmVr'), 'crypto_unlock_with_vek'],
    ['lock', (p) => p.crypto.lock(), 'crypto_lock'],
  ])('a failing %s tells nobody', async (_name, call, cmd) => {
    const { platform } = setup({}); // answers "Command … not found"
    const told = vi.fn();
    const external = vi.fn();
    platform.onLockStateChange(told);
    platform.crypto.onExternalLock(external);
    await expect(call(platform)).rejects.toThrow(`Command ${cmd} not found`);
    expect(told).not.toHaveBeenCalled();
    expect(external).not.toHaveBeenCalled();
  });

  it('lock tells the lock-state listeners first, then the external-lock listeners, each in registration order', async () => {
    const { platform } = setup({ crypto_lock: null });
    const order: string[] = [];
    platform.crypto.onExternalLock(() => order.push('external 1'));
    platform.onLockStateChange((locked) => order.push(`state 1: ${locked}`));
    const remove = platform.crypto.onExternalLock(() => order.push('removed'));
    platform.crypto.onExternalLock(() => order.push('external 2'));
    platform.onLockStateChange((locked) => order.push(`state 2: ${locked}`));
    remove();
    await platform.crypto.lock();
    expect(order).toEqual(['state 1: true', 'state 2: true', 'external 1', 'external 2']);
  });

  it('notifyExternalChange calls the external-change listeners in order with no argument', () => {
    const { platform } = setup();
    const calls: unknown[][] = [];
    platform.crypto.onExternalChange((...args: unknown[]) => calls.push(['a', ...args]));
    const remove = platform.crypto.onExternalChange(() => calls.push(['gone']));
    platform.crypto.onExternalChange((...args: unknown[]) => calls.push(['b', ...args]));
    remove();
    platform.notifyExternalChange();
    expect(calls).toEqual([['a'], ['b']]);
  });
});

describe('the shell member', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows desktop'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Linux desktop'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'Mac desktop'],
    ['something MAC OS X-like', 'Mac desktop'],
    ['Mozilla/5.0 (Windows; Linux subsystem)', 'Windows desktop'],
    ['Mozilla/5.0 (FreeBSD amd64)', 'Desktop app'],
  ])('labels the device of %j as %j', (userAgent, label) => {
    expect(deviceLabelFor(userAgent)).toBe(label);
  });

  it('opens the setup screens through the registered opener, and does nothing without one', async () => {
    const { platform } = setup();
    await expect(platform.shell.openSetup('import')).resolves.toBeUndefined();
    const opener = vi.fn();
    platform.registerSetupOpener(opener);
    await platform.shell.openSetup('restore');
    await platform.shell.openSetup();
    expect(opener.mock.calls).toEqual([['restore'], [undefined]]);
  });

  it('exportBytes writes the chosen path and writes nothing when the dialog is cancelled', async () => {
    const plugins = fakePlugins();
    const { bridge, platform } = setup({ shell_export_bytes: null }, plugins);
    expect(
      await platform.shell.exportBytes('corvane-vault-2025-01-02.corvane', [1, 2], 'application/octet-stream'),
    ).toBeNull();
    expect(bridge.calls).toEqual([]);
    vi.mocked(plugins.dialog.save).mockResolvedValueOnce('/home/u/x.corvane');
    expect(await platform.shell.exportBytes('x.corvane', Uint8Array.from([1, 2]), 'application/octet-stream')).toBe(
      '/home/u/x.corvane',
    );
    expect(vi.mocked(plugins.dialog.save).mock.calls).toEqual([
      [{ defaultPath: 'corvane-vault-2025-01-02.corvane' }],
      [{ defaultPath: 'x.corvane' }],
    ]);
    expect(bridge.calls).toEqual([{ cmd: 'shell_export_bytes', args: { path: '/home/u/x.corvane', bytes: [1, 2] } }]);
  });

  it.each([
    [true, 'enable'],
    [false, 'disable'],
  ] as const)('autostart.setEnabled(%s) calls the plugin’s %s', async (on, call) => {
    const plugins = fakePlugins();
    const { platform } = setup({}, plugins);
    await platform.shell.autostart.setEnabled(on);
    expect(plugins.autostart[call]).toHaveBeenCalledOnce();
    expect(plugins.autostart[call === 'enable' ? 'disable' : 'enable']).not.toHaveBeenCalled();
    await expect(platform.shell.autostart.isEnabled()).resolves.toBe(true);
  });

  it('hands the href of each navigate event to the handler until stopped', () => {
    const { platform } = setup();
    const handler = vi.fn();
    const stop = platform.shell.onNavigateRequest(handler);
    emitNativeEvent('navigate', { href: '/vault/e1' });
    emitNativeEvent('navigate', { nothing: true });
    emitNativeEvent('other', { href: '/settings' });
    stop();
    emitNativeEvent('navigate', { href: '/vault/e2' });
    expect(handler.mock.calls).toEqual([['/vault/e1']]);
  });

  it('setActiveVault stops sync for another vault first, then writes or removes "active-vault"', async () => {
    const order: string[] = [];
    const { bridge, platform } = setup({ storage_set_meta: null, storage_remove_meta: null });
    platform.attachDeviceSync({
      ...noDeviceSync,
      stopSyncForOtherVault: async (id) => {
        order.push(`stop unless ${id}`);
      },
    });
    platform.storage.subscribeMeta('active-vault', () => order.push('notified'));
    await platform.shell.setActiveVault('v2');
    await platform.shell.setActiveVault(null);
    expect(order).toEqual(['stop unless v2', 'notified', 'stop unless null', 'notified']);
    expect(bridge.calls).toEqual([
      { cmd: 'storage_set_meta', args: { key: 'active-vault', value: 'v2' } },
      { cmd: 'storage_remove_meta', args: { key: 'active-vault' } },
    ]);
  });

  it.each([
    [null, null],
    ['v1', 'v1'],
    [42, null],
  ])('getActiveVault reads %j as %j', async (stored, id) => {
    const { platform } = setup({ storage_get_meta: stored });
    await expect(platform.shell.getActiveVault()).resolves.toBe(id);
  });

  it.each<[string, Partial<ShellPlugins['app']>, FakeHandler, string, boolean]>([
    ['a self-updatable program', {}, true, '1.4.2', true],
    ['a program updated by its package manager', {}, false, '1.4.2', false],
    ['a failing self_updatable, taken as false', {}, () => Promise.reject(new Error('boom')), '1.4.2', false],
    [
      'a failing version query, which keeps 0.0.0',
      { version: () => Promise.reject(new Error('Command plugin:app|version not found')) },
      true,
      '0.0.0',
      true,
    ],
  ])('loadShellInfo for %s', async (_case, app, selfUpdatable, version, updates) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const plugins = fakePlugins();
    Object.assign(plugins.app, app);
    const { platform } = setup({ self_updatable: selfUpdatable }, plugins);
    const updater = { check: vi.fn(), onProgress: vi.fn(), install: vi.fn() };
    platform.attachUpdater(updater);
    expect([platform.shell.version, platform.shell.updates, platform.shell.updatesManagedExternally()]).toEqual([
      '0.0.0',
      undefined,
      true,
    ]);
    await platform.loadShellInfo();
    expect(platform.shell.version).toBe(version);
    expect(platform.shell.updates).toBe(updates ? updater : undefined);
    expect(platform.shell.updatesManagedExternally()).toBe(!updates);
  });
});

describe('what this target does not offer', () => {
  it('answers the browser-tab questions with nothing and keeps no hand-off', async () => {
    const { platform } = setup();
    const { shell } = platform;
    expect({
      appName: shell.appName,
      deviceLabel: shell.deviceLabel(),
      origin: await shell.getCurrentTabOrigin(),
      matches: await shell.matchCurrentTab(),
      qr: await shell.scanQrFromActiveTab(),
      handoff: await shell.consumeHandoff(),
      detached: shell.isDetached(),
      corner: await shell.flushPendingCornerCapture(),
      popOut: await shell.popOut('/vault'),
      query: await platform.autofill.query(),
    }).toEqual({
      appName: 'Corvane',
      deviceLabel: 'Linux desktop',
      origin: null,
      matches: [],
      qr: null,
      handoff: null,
      detached: false,
      corner: false,
      popOut: undefined,
      query: { logins: [], cards: [], otps: [], locked: false, hasPotentialMatch: false },
    });
  });

  it('fails the passkey calls at the call itself, and autofill fetches as a rejection', async () => {
    const { platform } = setup();
    expect(() => platform.crypto.passkeyMakeCredential({})).toThrow(/^Passkey provider is not wired on desktop yet$/);
    expect(() => platform.crypto.passkeyGetAssertion({})).toThrow(/^Passkey assertion is not wired on desktop yet$/);
    await expect(platform.autofill.fetchFill('e1')).rejects.toThrow(/^Autofill is not wired on desktop yet$/);
  });

  it('lacks the members of other targets', () => {
    const { platform } = setup();
    const absent = [
      ['biometric' in platform, 'exchange' in platform],
      ['withVault' in platform.crypto],
      ['beginIndexUpdate' in platform.autofill, 'setKeepUnlocked' in platform.autofill],
      [
        'setAutofillEnabled',
        'setPasskeyProviderEnabled',
        'onAppStateChange',
        'consumePendingPasskeys',
        'onPasskeySaved',
        'onCornerSaved',
        'persistRoute',
        'requestStoreReview',
        'notifyFilePickerOpening',
      ].map((name) => name in platform.shell),
      ['pair' in platform.pairing, 'claimSyncInvite' in platform.pairing],
    ].flat();
    expect(absent.every((present) => !present)).toBe(true);
  });

  it('rejects enrolment while no device-sync engine is attached', async () => {
    await loadCatalog('en');
    const { platform } = setup();
    await expect(platform.shell.startEnrollInvite()).rejects.toThrow("Device sync isn't available yet.");
    expect(platform.shell.getPendingEnrollApproval()).toBeNull();
  });
});

describe('sync keys', () => {
  const stored = (value: string | null) => ({ secure_get: value, secure_set: null });
  const generated = { privateKey: 'cHJpdg==', publicKey: 'cHVi' };

  it.each([
    [
      'a stored key pair is used as it is',
      JSON.stringify({ privateKey: 'cA==', publicKey: 'c3RvcmVk' }),
      'c3RvcmVk',
      false,
    ],
    ['no stored key pair makes and stores one', null, 'cHVi', true],
    ['a stored key pair without its public key is made anew', JSON.stringify({ privateKey: 'cA==' }), 'cHVi', true],
    ['a stored value that is not an object is made anew', '"text"', 'cHVi', true],
  ])('%s', async (_case, value, publicKey, makes) => {
    const { bridge, platform } = setup({ ...stored(value), sync_handshake_generate_keypair: generated });
    await expect(platform.shell.syncDevicePublicKey()).resolves.toBe(publicKey);
    const expected: Array<{ cmd: string; args: object }> = [{ cmd: 'secure_get', args: { key: 'sync.deviceKeypair' } }];
    if (makes)
      expected.push(
        { cmd: 'sync_handshake_generate_keypair', args: {} },
        { cmd: 'secure_set', args: { key: 'sync.deviceKeypair', value: JSON.stringify(generated) } },
      );
    expect(bridge.calls).toEqual(expected);
  });

  it('fails on a stored value that is not JSON, naming the key', async () => {
    const { platform } = setup(stored('{not json'));
    await expect(platform.shell.syncSigningPublicKey()).rejects.toThrow(/^Stored sync\.signingKey is unreadable\.$/);
  });

  it('makes one key pair for concurrent first uses', async () => {
    let made = 0;
    const { bridge, platform } = setup({
      ...stored(null),
      sync_roster_sig_generate_key: () => ({ secretKey: `c${++made}`, publicKey: `p${made}` }),
      sync_roster_sign: ({ secretB64, message }) => `${String(secretB64)}:${String(message)}`,
    });
    const answers = await Promise.all([platform.shell.syncSigningPublicKey(), platform.shell.signRoster('m')]);
    expect(answers).toEqual(['p1', 'c1:m']);
    expect(bridge.names().filter((n) => n === 'sync_roster_sig_generate_key')).toHaveLength(1);
  });

  it('resetSyncState stops sync, then removes the relay settings and both key pairs', async () => {
    const { bridge, platform } = setup({ storage_remove_meta: null, backup_creds_tier: 'os', secure_delete: null });
    const stopped = vi.fn(async () => {});
    platform.attachDeviceSync({ ...noDeviceSync, stopSyncSpike: stopped } satisfies DeviceSyncEngine);
    await platform.shell.resetSyncState();
    expect(stopped).toHaveBeenCalledOnce();
    expect(bridge.calls).toEqual([
      { cmd: 'storage_remove_meta', args: { key: 'sync.relay' } },
      { cmd: 'storage_remove_meta', args: { key: 'sync.iceUrl' } },
      { cmd: 'backup_creds_tier', args: {} },
      { cmd: 'secure_delete', args: { key: 'sync.deviceKeypair' } },
      { cmd: 'secure_delete', args: { key: 'sync.signingKey' } },
    ]);
  });

  it('resetSyncState without a credential store deletes nothing and succeeds', async () => {
    const { bridge, platform } = setup({ storage_remove_meta: null, backup_creds_tier: 'none' });
    await platform.shell.resetSyncState();
    expect(bridge.names()).not.toContain('secure_delete');
  });
});

describe('a page loaded again after a lock', () => {
  afterEach(() => {
    history.replaceState(null, '', '/');
    vi.useRealTimers();
  });

  it.each([
    ['the first page', '/', 0],
    ['a page loaded again', '/?renewed', 1],
  ])(
    '%s (%s) tells the shell of its drawn lock screen %s time(s), however often it is drawn',
    async (_c, address, told) => {
      vi.useFakeTimers({ toFake: ['requestAnimationFrame'] });
      history.replaceState(null, '', address);
      const shown = vi.fn(() => null);
      const { platform } = setup({ shell_page_shown: shown });
      platform.shell.firstScreenShown?.();
      platform.shell.firstScreenShown?.();
      // Not before the frame that holds the screen has been drawn.
      expect(shown).not.toHaveBeenCalled();
      vi.advanceTimersToNextFrame();
      vi.advanceTimersToNextFrame();
      // The call crosses the bridge after the frame: a turn of the event loop.
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(shown).toHaveBeenCalledTimes(told);
    },
  );

  it('hands a locked page back with the theme it shows', async () => {
    const locked = vi.fn(() => null);
    const { platform } = setup({ shell_page_locked: locked });
    document.documentElement.classList.add('dark');
    await platform.shell.releaseLockedPage?.();
    document.documentElement.classList.remove('dark');
    await platform.shell.releaseLockedPage?.();
    expect(locked.mock.calls).toEqual([[{ dark: true }], [{ dark: false }]]);
  });

  it.each([
    ['/', 1],
    ['/index.html', 1],
    ['/spotlight.html', 0],
  ])('hands back a locked page at %s only when it is the app', async (path, calls) => {
    const locked = vi.fn(() => null);
    const { platform } = setup({ shell_page_locked: locked });
    const before = location.pathname;
    history.replaceState(null, '', path);
    try {
      await platform.shell.releaseLockedPage?.();
    } finally {
      history.replaceState(null, '', before);
    }
    expect(locked).toHaveBeenCalledTimes(calls);
  });
});
