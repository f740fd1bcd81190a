import { useLingui } from '@lingui/react/macro';
import { SectionCard } from '../../components/settings-rows';

/** Stands in for a tab whose sections are not in this version of the program. */
export function LaterVersionSection({ title }: { title: string }) {
  const { t } = useLingui();
  return (
    <SectionCard title={title}>
      <p className="text-sm text-muted-foreground">{t`This comes with a later version of Corvane.`}</p>
    </SectionCard>
  );
}
