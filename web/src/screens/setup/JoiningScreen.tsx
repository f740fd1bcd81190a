import { useLingui } from '@lingui/react/macro';
import { ProductGlyph } from '../../components/ProductGlyph';
import { Spinner } from '../../components/Spinner';
import { SasDisplay } from '../../features/sync/SasDisplay';

export interface Sas {
  digits: string;
  emoji: readonly number[] | undefined;
}

/** Shown while a join runs: first a wait, then the symbols to compare with the inviting device. */
export function JoiningScreen({ sas }: { sas: Sas | undefined }) {
  const { t } = useLingui();
  return (
    <div className="flex flex-col items-center gap-4 text-center">
      <ProductGlyph className="h-12 w-12" />
      {sas ? (
        <>
          <h1 className="text-xl font-semibold">{t`Check this matches`}</h1>
          <p className="text-sm text-muted-foreground">
            {t`Your other device is showing the same symbols. Confirm it there only if they match these.`}
          </p>
          <SasDisplay digits={sas.digits} emoji={sas.emoji} large />
          <p className="text-sm text-muted-foreground">
            {t`If they differ, someone else is trying to join. Reject it there and start again with a new code.`}
          </p>
          <p className="text-sm text-muted-foreground">{t`Keep this screen open until pairing finishes.`}</p>
        </>
      ) : (
        <>
          <h1 className="text-xl font-semibold">{t`Connecting to your other device…`}</h1>
          <p className="text-sm text-muted-foreground">
            {t`Keep the invite open on your other device while the vault transfers.`}
          </p>
        </>
      )}
      <Spinner className="h-6 w-6" />
    </div>
  );
}
