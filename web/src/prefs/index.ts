export { isAliasConfig, isSafeAliasServerUrl, type AliasConfig } from './alias-config';
export {
  defaultGeneratorSettings,
  normalizeGeneratorSettings,
  type GeneratorSettings,
} from '../core/generator/settings';
export { PrefsProvider, usePrefs, type PrefsValue } from './PrefsProvider';
export { defaultPrefs, PREFS, prefKey, type PrefName, type Prefs } from './prefs-table';
export { normalizeReviewNudge, type ReviewNudge } from './review-nudge';
