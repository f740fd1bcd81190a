import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  clearFlagOverrides,
  getFlag,
  loadFlagOverrides,
  openFeatureFlagsDialog,
  registerFeatureFlagsDialog,
  setFlagOverride,
  subscribeFlags,
} from './flags';

afterEach(() => clearFlagOverrides());

describe('feature flags', () => {
  it('start at their built-in values', () => {
    expect([
      getFlag('rosterRequireSignatures'),
      getFlag('rosterRequireAdmission'),
      getFlag('rotateVaultSecret'),
    ]).toEqual([false, false, false]);
  });

  it.each([
    ['a boolean override of the overridable flag', { rotateVaultSecret: true }, true, false],
    ['a text instead of a boolean', { rotateVaultSecret: 'yes' }, false, false],
    ['an override of a roster flag', { rosterRequireSignatures: true }, false, false],
    ['a list', [true], false, false],
  ])('loading %s', (_case, stored, rotate, signatures) => {
    loadFlagOverrides(stored);
    expect(getFlag('rotateVaultSecret')).toBe(rotate);
    expect(getFlag('rosterRequireSignatures')).toBe(signatures);
  });

  it('keeps the overrides when the stored value is absent or not an object', () => {
    setFlagOverride('rotateVaultSecret', true);
    loadFlagOverrides(undefined);
    loadFlagOverrides('on');
    expect(getFlag('rotateVaultSecret')).toBe(true);
  });

  it('tells subscribers of each change until they unsubscribe', () => {
    const seen = vi.fn();
    const stop = subscribeFlags(seen);
    expect(setFlagOverride('rotateVaultSecret', true)).toEqual({ rotateVaultSecret: true });
    expect(clearFlagOverrides()).toEqual({});
    stop();
    setFlagOverride('rotateVaultSecret', false);
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it('opens the dialog only while its host is registered', () => {
    const open = vi.fn();
    expect(openFeatureFlagsDialog()).toBe(false);
    const stop = registerFeatureFlagsDialog(open);
    expect(openFeatureFlagsDialog()).toBe(true);
    stop();
    expect(openFeatureFlagsDialog()).toBe(false);
    expect(open).toHaveBeenCalledOnce();
  });
});
