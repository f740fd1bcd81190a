import { useLingui } from '@lingui/react/macro';
import { Fragment, useEffect, useRef, useState } from 'react';
import { Button } from '../Button';
import { CheckIcon, CopyIcon, DownloadIcon } from '../icons';
import { usePlatform } from '../../platform/PlatformProvider';
import { isSavingUnavailable, RECOVERY_FILE_NAME, recoveryCodeFileText } from './recovery-file';

export interface RecoveryCodeStepProps {
  code: string;
  title?: string;
  continueLabel?: string;
  onContinue: () => void;
}

const COPIED_MS = 1_500;

/** Shows a new recovery code once. The code lives only here: leaving the step drops it. */
export function RecoveryCodeStep({ code, title, continueLabel, onContinue }: RecoveryCodeStepProps) {
  const { t } = useLingui();
  const { shell, clipboard } = usePlatform();
  const [copied, setCopied] = useState(false);
  const [saveUnavailable, setSaveUnavailable] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copy = async () => {
    try {
      // Through the platform's clipboard, which clears the code again after a while.
      await clipboard.copy(code);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const download = async () => {
    const appName = shell.appName;
    const text = recoveryCodeFileText(
      t`${appName} recovery code`,
      code,
      t`Keep this somewhere safe and offline. Anyone with this code can unlock your vault, and it's the only way back in if you forget your master password and lose access to your keys.`,
    );
    try {
      await shell.exportBytes(RECOVERY_FILE_NAME, new TextEncoder().encode(text), 'text/plain');
    } catch (e) {
      // A cancelled or failed save is not reported; only a shell that cannot save at all is.
      if (isSavingUnavailable(e)) setSaveUnavailable(true);
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <h2 className="text-lg font-semibold">{title ?? t`Save your recovery code`}</h2>
      <div className="rounded-lg border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-700 dark:bg-amber-950/40 dark:text-amber-200">
        <strong>{t`You won't be able to see this code again.`}</strong>{' '}
        {t`Save it somewhere safe and offline now. It's the only way back in if you forget your master password and lose your security keys, and we can't recover it for you.`}
      </div>
      <p
        data-select-whole
        aria-label={t`Recovery code`}
        // A click takes the whole code: half a code copied by hand locks nobody out until the day it is needed.
        onClick={(e) => window.getSelection()?.selectAllChildren(e.currentTarget)}
        className="rounded-lg border border-border bg-card px-3 py-4 text-center font-mono text-lg font-bold tracking-widest text-balance"
      >
        <CodeGroups code={code} />
      </p>
      <div className="flex gap-2">
        <Button className="flex-1" onClick={() => void copy()}>
          {copied ? <CheckIcon /> : <CopyIcon />}
          {copied ? t`Copied` : t`Copy`}
        </Button>
        <Button className="flex-1" onClick={() => void download()}>
          <DownloadIcon />
          {t`Download`}
        </Button>
      </div>
      {saveUnavailable ? (
        <p role="status" className="text-sm text-muted-foreground">
          {t`Saving a file isn't available in this version. Copy the code or write it down instead.`}
        </p>
      ) : null}
      <div className="sticky bottom-0 z-10 -mx-1 bg-background px-1 py-3">
        <Button variant="primary" size="lg" fullWidth onClick={onContinue}>
          {continueLabel ?? t`I've saved it, continue`}
        </Button>
      </div>
    </div>
  );
}

// Each group with its dash stays on one line; a line breaks only after a dash. The text is the code as it is, so a
// copied selection is too. A dash before a digit is no break of its own, and breaking anywhere splits groups.
function CodeGroups({ code }: { code: string }) {
  const groups = code.split('-');
  return groups.map((group, i) => (
    <Fragment key={i}>
      <span className="whitespace-nowrap">{i < groups.length - 1 ? `${group}-` : group}</span>
      {i < groups.length - 1 ? <wbr /> : null}
    </Fragment>
  ));
}
