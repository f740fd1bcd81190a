import { describe, expect, it } from 'vitest';
import type { VaultEntry } from '../vault/entry-schema';
import {
  affectedCount,
  allVisibleSelected,
  BULK_ENABLED,
  hiddenCount,
  movingCount,
  passkeyCount,
  pruneSelection,
  selectAllShown,
  tagCandidate,
  tagDialogSuggestions,
} from './selection';

const note = (id: string, more: Partial<VaultEntry> = {}): VaultEntry =>
  ({ id, type: 'note', name: id, ...more }) as VaultEntry;
const passkey = {
  credentialId: 'c',
  rpId: 'r',
  userHandle: 'u',
  alg: -7,
  publicKeyCose: 'p',
  privateKey: 'k',
  signCount: 0,
  createdAt: 1,
};

describe('selection across filters', () => {
  const shown = [{ id: 'b' }, { id: 'c' }];
  it('counts selected ids that the filter hides, and keeps them on "Select all"', () => {
    const selected = new Set(['a', 'b']);
    expect(hiddenCount(selected, shown)).toBe(1);
    expect(allVisibleSelected(selected, shown)).toBe(false);
    const all = selectAllShown(selected, shown);
    expect([...all].sort()).toEqual(['a', 'b', 'c']);
    expect(allVisibleSelected(all, shown)).toBe(true);
    expect(allVisibleSelected(all, [])).toBe(false);
  });

  it('drops ids of deleted entries, and keeps the same set when nothing is dropped', () => {
    const selected = new Set(['a', 'b']);
    expect(pruneSelection(selected, [{ id: 'a' }, { id: 'b' }, { id: 'c' }])).toBe(selected);
    expect([...pruneSelection(selected, [{ id: 'b' }])]).toEqual(['b']);
  });
});

describe('bulk action figures', () => {
  const active = note('active', { tags: ['Work'] });
  const archived = note('archived', { archivedAt: 5 });
  const plain = note('plain');

  it.each([
    ['remove-tag', [plain, archived], false],
    ['remove-tag', [plain, active], true],
    ['restore', [plain, active], false],
    ['restore', [archived], true],
    ['archive', [archived], false],
    ['archive', [archived, plain], true],
  ] as const)('%s on %# is enabled: %s', (id, entries, enabled) => {
    expect(BULK_ENABLED[id](entries)).toBe(enabled);
  });

  it('counts only the entries an archive or restore changes, and the passkeys of logins', () => {
    expect(movingCount([archived, active, plain], true)).toBe(2);
    expect(movingCount([archived, active, plain], false)).toBe(1);
    const login: VaultEntry = { id: 'l', type: 'login', name: 'l', urls: [], username: '', password: '' };
    expect(
      passkeyCount([
        { ...login, passkeys: [passkey, passkey] } as VaultEntry,
        { ...login, passkeys: [passkey] } as VaultEntry,
        plain,
      ]),
    ).toBe(3);
  });

  it.each([
    ['add', '  #work ', 'work', 2],
    ['add', 'WORK', 'WORK', 2],
    ['remove', 'work', 'work', 1],
    ['add', 'home office', 'home-office', 3],
    ['remove', 'home office', 'home-office', 0],
    ['add', ' # ', undefined, 0],
  ] as const)('%s %j: candidate %j touching %i', (mode, text, candidate, affected) => {
    const candidateTag = tagCandidate(text);
    expect(candidateTag).toBe(candidate);
    expect(affectedCount(mode, [active, archived, plain], candidateTag)).toBe(affected);
  });

  it('counts 0 when every selected entry already has the tag, in any letter case', () => {
    expect(affectedCount('add', [active, note('x', { tags: ['WORK'] })], tagCandidate('work'))).toBe(0);
  });

  it('suggests from the whole vault when adding and from the selection when removing', () => {
    const vault = [active, note('other', { tags: ['Wiki', 'home'] }), plain];
    expect(tagDialogSuggestions('add', vault, [plain], ' w')).toEqual(['Wiki', 'Work']);
    expect(tagDialogSuggestions('remove', vault, [active], '')).toEqual(['Work']);
  });
});
