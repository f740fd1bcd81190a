import { useLingui } from '@lingui/react/macro';
import { ComingSoon } from '../ComingSoon';

export function SettingsRoute() {
  const { t } = useLingui();
  return <ComingSoon title={t`Settings`} />;
}
