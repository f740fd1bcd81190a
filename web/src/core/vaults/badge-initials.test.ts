import { describe, expect, it } from 'vitest';
import { badgeInitials } from './badge-initials';

describe('badge initials', () => {
  it.each([
    ['Personal', 'PE'],
    ['Vault 2', 'V2'],
    ['work stuff', 'WS'],
    ['  family   shared  vault ', 'FS'],
    ['x', 'X'],
    ['', 'V'],
    ['   ', 'V'],
    ['élan', 'ÉL'],
    ['😀 smile', '😀S'],
  ])('%j gives %j', (label, expected) => expect(badgeInitials(label)).toBe(expected));
});
