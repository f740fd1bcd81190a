// Checked by the type checker only: the platform object's members fit what the vault code calls, so the session
// can hand them over as they are.
import type { Platform } from './types';
import type { AutofillIndex, VaultCrypto, VaultStorage } from '../core/vault/platform-api';

type Fits<T extends U, U> = [T, U];

export type PlatformFitsVaultCode = [
  Fits<Platform['crypto'], VaultCrypto>,
  Fits<Platform['storage'], VaultStorage>,
  Fits<Platform['autofill'], AutofillIndex>,
];
