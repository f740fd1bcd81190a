import { describe, expect, it } from 'vitest';
import { CAPABILITIES, capabilityFor, INPUT_MODE, type Capability, type Target } from './capabilities';

const names = Object.keys(CAPABILITIES) as Capability[];

describe('capabilities', () => {
  it('on the desktop offers only cloud backup and the file chooser filter', () => {
    expect(names.filter((name) => capabilityFor(name, 'desktop')).sort()).toEqual([
      'cloudBackup',
      'filePickerAcceptFilter',
    ]);
  });

  it.each<[Capability, Target, boolean]>([
    // Keyed by family: both extension targets share the value.
    ['popOut', 'firefox', true],
    ['cameraScan', 'ios', true],
    ['filePickerAcceptFilter', 'android', false],
    // Keyed by target: the two extension targets differ.
    ['securityKeys', 'chromium', true],
    ['securityKeys', 'firefox', false],
    ['webauthnNeedsWindow', 'firefox', true],
    ['saveCapture', 'android', true],
    ['saveCapture', 'ios', false],
    ['credentialExchange', 'ios', true],
  ])('%s on %s is %s', (name, target, value) => {
    expect(capabilityFor(name, target)).toBe(value);
  });

  it('uses touch input only on the mobile targets', () => {
    expect(INPUT_MODE).toEqual({
      chromium: 'pointer',
      firefox: 'pointer',
      android: 'touch',
      ios: 'touch',
      desktop: 'pointer',
    });
  });
});
