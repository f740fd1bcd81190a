import { useLingui } from '@lingui/react/macro';
import { useParams } from '@tanstack/react-router';
import { useVaultState } from '../../session/VaultProvider';
import { ComingSoon } from '../ComingSoon';

export function EntryEditRoute() {
  const { t } = useLingui();
  const { entryId } = useParams({ from: '/_app/vault/$entryId/edit' });
  const name = useVaultState().entries.find((e) => e.id === entryId)?.name ?? '';
  return <ComingSoon title={t`Edit ${name}`} />;
}
