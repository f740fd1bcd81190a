import { useEffect } from 'react';
import { usePlatform } from '../../platform/PlatformProvider';
import { watchBackupTicks } from './runs';

/** Runs the due backups on every tick of the native ticker while the main page is up. */
export function BackupTickWatch() {
  const platform = usePlatform();
  useEffect(() => watchBackupTicks(platform), [platform]);
  return null;
}
