import { useLingui } from '@lingui/react/macro';
import { ComingSoon } from '../ComingSoon';

export function CreateEntryRoute() {
  const { t } = useLingui();
  return <ComingSoon title={t`New item`} />;
}
