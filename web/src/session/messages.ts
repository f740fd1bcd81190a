// The texts that the vault session and its lifecycle actions fail with. Screens show them unchanged, so each is
// looked up in the active catalog when the failure happens.
import { t } from '@lingui/core/macro';

export const sessionTexts = {
  openFailed: () => t`Couldn't open this vault. The file may be missing or unreadable.`,
  newerVersion: () => t`This vault was saved by a newer version of Corvane. Update Corvane to open it.`,
  noPasswordSlot: () => t`This vault has no password set.`,
  wrongPassword: () => t`Incorrect master password`,
  noRecoverySlot: () => t`This vault has no recovery code.`,
  wrongRecoveryCode: () => t`Incorrect recovery code`,
  incompatiblePayload: () =>
    t`This vault was created by an incompatible version and can't be opened. Its data format has changed.`,
  biometricUnavailable: () => t`Biometric unlock isn't available on this device.`,
  securityKeysUnavailable: () => t`Security keys aren't available on this device.`,
  syncedSettingsLocked: () => t`synced settings are unavailable while the vault is locked`,

  lockedBeforeChange: () => t`Unlock the vault before changing the master password.`,
  noPasswordToChange: () => t`This vault has no master password to change.`,
  lockedBeforeSet: () => t`Unlock the vault before setting a master password.`,
  passwordNotSaved: () => t`Couldn't save the master password. Please try again.`,
  lockedBeforeDisable: () => t`Unlock the vault before disabling the master password.`,
  passwordNotRemoved: () => t`Couldn't remove the master password. Please try again.`,
  lockedBeforeRecoveryCode: () => t`Unlock the vault before generating a recovery code.`,
  recoveryCodeNotSaved: () => t`Couldn't save the recovery code. Please try again.`,
  lockedBeforeRotate: () => t`Unlock the vault before rotating.`,
  rotateWrongPassword: () => t`That password is incorrect.`,
  rotationFailed: () => t`Rotation failed and nothing was changed. Unlock and try again.`,
  vaultNotCreated: () => t`Couldn't create the vault. Please try again.`,
  filesNotDeleted: (cause: string) => t`Couldn't delete this vault's files (${cause}). The vault was not removed.`,
};

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
