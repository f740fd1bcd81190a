export { createVault } from './create-vault';
export {
  changeMasterPassword,
  disableMasterPassword,
  generateRecoveryCode,
  rotateSecret,
  setMasterPassword,
  verifyMasterPassword,
} from './credentials';
export { deleteVault } from './delete-vault';
