import { useLingui } from '@lingui/react';
import { Trans } from '@lingui/react/macro';
import { joinClassNames } from '../../components/classNames';
import { sasSymbols } from './sas-emoji';

export interface SasDisplayProps {
  digits: string;
  emoji?: readonly number[] | null | undefined;
  large?: boolean;
}

/** The short authentication string: the symbols with their names and the digits below, or the digits alone. */
export function SasDisplay({ digits, emoji, large = false }: SasDisplayProps) {
  const { i18n } = useLingui();
  const symbols = emoji && emoji.length > 0 ? sasSymbols(emoji) : undefined;
  if (!symbols) {
    return (
      <p data-selectable className="text-center font-mono text-2xl font-semibold tracking-[0.3em]">
        {digits}
      </p>
    );
  }
  return (
    <div className="flex flex-col items-center gap-3">
      <ul className="flex flex-wrap justify-center gap-3">
        {symbols.map(([symbol, name], i) => (
          <li key={i} className="flex w-16 flex-col items-center gap-1 text-center">
            <span aria-hidden="true" className={large ? 'text-4xl' : 'text-2xl'}>
              {symbol}
            </span>
            <span className="text-xs text-muted-foreground">{i18n._(name)}</span>
          </li>
        ))}
      </ul>
      <p className="text-xs text-muted-foreground">
        <Trans>Older version on the other device? Compare this instead:</Trans>{' '}
        <span className={joinClassNames('text-foreground tabular-nums')}>{digits}</span>
      </p>
    </div>
  );
}
