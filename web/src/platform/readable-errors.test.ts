import { beforeAll, describe, expect, it, vi } from 'vitest';
import { loadCatalog } from '../i18n/catalogs';
import { readableOpenError, readableSaveError, withReadableSaveError } from './readable-errors';

beforeAll(() => loadCatalog('en'));

describe('failed saves in words a person understands', () => {
  it.each([
    ['write temp: No space left on device (os error 28)', 'Corvane could not save: the disk is full.'],
    ['write vault: Disk quota exceeded (os error 122)', 'Corvane could not save: the disk is full.'],
    ['restrict dir: Read-only file system (os error 30)', 'Corvane could not save: its data folder is read-only.'],
    [
      'create data dir: Permission denied (os error 13)',
      'Corvane could not save: it may not write to its data folder.',
    ],
    // The folder the native side quoted is named.
    [
      'restrict dir "/home/me/.local/share/corvane": Read-only file system (os error 30)',
      'Corvane could not save: the folder /home/me/.local/share/corvane is read-only.',
    ],
    [
      'create vaults dir "/media/my: disk/vaults": Permission denied (os error 13)',
      'Corvane could not save: it may not write to the folder /media/my: disk/vaults.',
    ],
    // Not the disk's fault: left as they are, for the screen's own context.
    ['new vault failed post-write verify', undefined],
    ['read vault: No such file or directory (os error 2)', undefined],
    ['write temp: Input/output error (os error 5)', undefined],
  ])('%s', (raw, readable) => {
    expect(readableSaveError(raw)).toBe(readable);
  });

  it('logs the system text once and throws the sentence; other failures pass through untouched', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const raw = new Error('write temp: No space left on device (os error 28)');
    const thrown = await withReadableSaveError(() => Promise.reject(raw)).catch((e: unknown) => e);
    expect(thrown).toBeInstanceOf(Error);
    expect((thrown as Error).message).toBe('Corvane could not save: the disk is full.');
    expect((thrown as Error).cause).toBe(raw);
    expect(log.mock.calls).toEqual([['[storage] write temp: No space left on device (os error 28)']]);

    const other = new Error('locked');
    await expect(withReadableSaveError(() => Promise.reject(other))).rejects.toBe(other);
    await expect(withReadableSaveError(() => Promise.resolve(7))).resolves.toBe(7);
    expect(log).toHaveBeenCalledTimes(1);
    log.mockRestore();
  });
});

describe('a data folder that cannot be set up is named', () => {
  it.each([
    [
      'create data dir "/home/me/.local/share/corvane": Read-only file system (os error 30)',
      'Corvane could not set up its data folder /home/me/.local/share/corvane: the disk is read-only.',
    ],
    [
      'create data dir "/srv/c": No space left on device (os error 28)',
      'Corvane could not set up its data folder /srv/c: the disk is full.',
    ],
    [
      'restrict dir "/srv/c": Operation not permitted (os error 1)',
      'Corvane could not set up its data folder /srv/c: it has no permission to write there.',
    ],
    // Without a quoted folder the sentence still reads.
    [
      'create data dir: Read-only file system (os error 30)',
      'Corvane could not set up its data folder: the disk is read-only.',
    ],
    ['no app data dir: HOME is not set', 'Corvane could not read its data folder (no app data dir: HOME is not set).'],
  ])('%s', (raw, readable) => {
    expect(readableOpenError(raw)).toBe(readable);
  });
});
