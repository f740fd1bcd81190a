import { useLingui } from '@lingui/react/macro';
import { ComingSoon } from '../ComingSoon';

export function TotpSetupRoute() {
  const { t } = useLingui();
  return <ComingSoon title={t`Set up a one-time code`} />;
}
