// @vitest-environment node
// The KeePass roads against a database KeePassXC wrote: its XML export read here, and the native reader's answer
// for the same database (both committed with the native reader's fixtures).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { CorvaneCmd, corvaneCmdAvailable } from '../../../core/testing/corvane-cmd';
import { loadCatalog } from '../../../i18n/catalogs';
import { importKdbxEntries, type KdbxOutEntry } from './kdbx';
import { importKeepassXml } from './keepass';
import type { ImportCrypto } from './result';

const fixtures = join(import.meta.dirname, '../../../../../fixtures/kdbx');
const xml = readFileSync(join(fixtures, 'keepassxc-export.xml'), 'utf8');
const opened = JSON.parse(readFileSync(join(fixtures, 'keepassxc-aes-argon2d.json'), 'utf8')) as KdbxOutEntry[];

let cmd: CorvaneCmd;
let crypto: ImportCrypto;
beforeAll(async () => {
  await loadCatalog('en');
  if (!corvaneCmdAvailable()) throw new Error('build corvane-cmd first (scripts/build)');
  cmd = await CorvaneCmd.start();
  crypto = { passkeyImportPkcs8: (pkcs8B64) => cmd.call('crypto_passkey_import_pkcs8', { pkcs8B64 }) };
  // Passkeys carry the time the import started.
  vi.useFakeTimers({ toFake: ['Date'], now: 1_750_000_000_000 });
});
afterAll(async () => {
  vi.useRealTimers();
  await cmd?.close();
});

describe('a database KeePassXC wrote', () => {
  it('imports the same entries from its XML export and from the opened database', async () => {
    const fromXml = await importKeepassXml(xml, crypto);
    const fromKdbx = await importKdbxEntries(opened, crypto);
    expect(fromXml.imported).toEqual(fromKdbx.imported);
    expect(fromXml.warnings).toEqual(fromKdbx.warnings);
    expect(fromXml.imported.length).toBeGreaterThan(0);
  });

  it('leaves the recycle bin and history copies out, keeps the groups as tags and converts the passkey', async () => {
    const { imported, skipped } = await importKeepassXml(xml, crypto);
    expect(skipped).toBe(0);
    expect(imported.map((e) => e.name)).not.toContain('Deleted');
    expect(imported.find((e) => e.name === 'Mail')).toMatchObject({ tags: ['Work', 'Mail'] });
    const bank = imported.find((e) => e.name === 'Bank');
    expect(bank).toMatchObject({
      type: 'login',
      username: 'alice',
      urls: ['https://bank.example'],
      totp: 'otpauth://totp/Bank:alice?secret=JBSWY3DPEHPK3PXP',
      notes: 'line one\nline two',
      tags: ['finance', 'home'],
      customFields: [{ key: 'Second URL', value: 'https://login.bank.example' }],
    });
    // One Bank only: its history copies are not entries of their own.
    expect(imported.filter((e) => e.name === 'Bank')).toHaveLength(1);
    const withPasskey = imported.find((e) => e.type === 'login' && e.passkeys?.length);
    expect(withPasskey).toMatchObject({
      passkeys: [
        { rpId: 'webauthn.example', userName: 'dave@example', userHandle: 'dXNlci1oYW5kbGU=', signCount: 0, alg: -7 },
      ],
    });
    expect(withPasskey).not.toHaveProperty(
      'customFields',
      expect.arrayContaining([expect.objectContaining({ key: 'KPEX_PASSKEY_RELYING_PARTY' })]),
    );
  });
});
