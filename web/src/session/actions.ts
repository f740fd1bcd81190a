// The session's actions as screens call them: its own operations, the lifecycle actions and the neighbours' services.
import { createVault } from './create-vault';
import {
  changeMasterPassword,
  disableMasterPassword,
  generateRecoveryCode,
  rotateSecret,
  setMasterPassword,
  verifyMasterPassword,
} from './credentials';
import { deleteVault } from './delete-vault';
import { exportKdbx, exportToApp, exportVault } from './export';
import { sessionTexts } from './messages';
import type { VaultActions } from './types';
import type { VaultSession } from './vault-session';

export function bindActions(session: VaultSession): VaultActions {
  const unavailable = (text: () => string) => () => Promise.reject(new Error(text()));
  const nothing = async () => {};
  // No security-key slot can be checked here, so none ever verifies.
  const verifyWithWebauthnKey = async () => false;
  const group = () => session.syncGroup();
  return {
    unlock: session.unlock,
    unlockWithRecoveryCode: session.unlockWithRecoveryCode,
    lock: session.lock,
    ...session.entryActions,
    exportVault: () => exportVault(session.platform, session.storage()),
    exportKdbx: (password) => exportKdbx(session.platform, password),
    exportToApp: () => exportToApp(),
    inviteDevice: (relayUrl, iceUrl, password) => group().inviteDevice(relayUrl, iceUrl, password),
    joinGroup: (code, method) => group().joinGroup(code, method),
    startJoin: session.startJoin,
    removeDevice: (id) => group().removeDevice(id),
    ensureOwnEntrySigned: () => group().ensureOwnEntrySigned(),
    registerWebauthnKey: unavailable(sessionTexts.securityKeysUnavailable),
    revokeWebauthnKey: unavailable(sessionTexts.securityKeysUnavailable),
    unlockWithWebauthnKey: unavailable(sessionTexts.securityKeysUnavailable),
    verifyWithWebauthnKey,
    enableBiometric: unavailable(sessionTexts.biometricUnavailable),
    disableBiometric: nothing,
    rearmBiometric: nothing,
    unlockWithBiometric: unavailable(sessionTexts.biometricUnavailable),
    refreshBiometric: nothing,
    createVault: (password, label) => createVault(session, password, label),
    deleteVault: (credential) => deleteVault(session, credential, verifyWithWebauthnKey),
    verifyMasterPassword: (password) => verifyMasterPassword(session, password),
    changeMasterPassword: (password) => changeMasterPassword(session, password),
    setMasterPassword: (password) => setMasterPassword(session, password),
    disableMasterPassword: () => disableMasterPassword(session),
    generateRecoveryCode: () => generateRecoveryCode(session),
    rotateSecret: (password) => rotateSecret(session, password),
  };
}
