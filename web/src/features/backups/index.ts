export { BackupsSection } from './BackupsSection';
export { BackupTickWatch } from './BackupTickWatch';
