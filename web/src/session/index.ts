export { MAIN_WINDOW_HIDDEN_EVENT, startAutoLock } from './auto-lock';
export { Modal, type ModalProps } from './Modal';
export {
  bindVaultStorage,
  parseVaultRegistry,
  vaultDisplayLabel,
  vaultScopedKey,
  vaultSyncMetaKeys,
  type VaultBoundStorage,
  type VaultRecord,
  type VaultRegistry,
} from './registry';
export type * from './types';
export {
  desktopDeviceLabel,
  isLoginEntry,
  useSyncedSettings,
  useVault,
  useVaultActions,
  useVaultState,
  VaultProvider,
} from './VaultProvider';
export { useVaultRegistry, VaultRegistryProvider, type VaultRegistryValue } from './VaultRegistryProvider';
