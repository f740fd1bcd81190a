import { useParams } from '@tanstack/react-router';
import { useVaultState } from '../../session/VaultProvider';
import { ComingSoon } from '../ComingSoon';

export function EntryDetailRoute() {
  const { entryId } = useParams({ from: '/_app/vault/$entryId' });
  const entry = useVaultState().entries.find((e) => e.id === entryId);
  return <ComingSoon title={entry?.name ?? ''} />;
}
