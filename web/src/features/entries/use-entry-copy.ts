// Copying on the detail screen: through the platform object's clipboard (which clears it again after the
// preference's delay), then the check mark on what was copied last for 1,500 ms and a use mark on the entry.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { CopyTarget } from '../../components/field-row';
import { usePlatform } from '../../platform/PlatformProvider';
import { useVaultActions } from '../../session/VaultProvider';

export const COPIED_MARK_MS = 1500;

export function useEntryCopy(entryId: string): CopyTarget {
  const { clipboard } = usePlatform();
  const { touchEntry } = useVaultActions();
  const [copied, setCopied] = useState<string | undefined>();
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const onCopy = useCallback(
    (name: string, value: string) => {
      clipboard.copy(value).then(
        () => {
          setCopied(name);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(undefined), COPIED_MARK_MS);
          touchEntry(entryId).catch((e: unknown) => console.warn('[vault] could not mark the entry as used:', e));
        },
        // A failed copy shows nothing: the clipboard simply holds what it held.
        () => {},
      );
    },
    [clipboard, touchEntry, entryId],
  );
  return { copied, onCopy };
}
