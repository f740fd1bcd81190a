import { useLingui } from '@lingui/react/macro';
import { useParams } from '@tanstack/react-router';
import { useState } from 'react';
import { entryTotpHandover } from '../../components/handover';
import type { PlainEntry } from '../../core/vault';
import { checkBreach } from './breach';
import { usePrefs } from '../../session/PrefsProvider';
import { useVaultActions, useVaultState } from '../../session/VaultProvider';
import { EntryForm } from './entry-form';
import { formModeOf } from './entry-form-modes';
import { entryMode } from '../../components/entries/entry-modes';
import { editedEntryWithBreach } from './save-breach';
import { useDiscardGuard } from './use-discard-guard';

export function EntryEditRoute() {
  const { entryId } = useParams({ from: '/_app/vault/$entryId/edit' });
  // A new screen for each entry: its starting values and hand-over belong to the entry it opened with.
  return <EditEntryScreen key={entryId} entryId={entryId} />;
}

function EditEntryScreen({ entryId }: { entryId: string }) {
  const { t, i18n } = useLingui();
  const { prefs } = usePrefs();
  const { updateEntry } = useVaultActions();
  const stored = useVaultState().entries.find((e) => e.id === entryId);
  // A key handed over by the one-time code setup screen for this entry, taken once when the screen opens.
  const [handedKey] = useState(() => entryTotpHandover.take(entryId));
  const [start] = useState(() => {
    if (!stored) return undefined;
    const { id: _id, ...entry } = stored;
    return (entry.type === 'login' && handedKey !== undefined ? { ...entry, totp: handedKey } : entry) as PlainEntry;
  });

  const [dirty, setDirty] = useState(false);
  const guard = useDiscardGuard(dirty, { to: '/vault/$entryId', params: { entryId } });

  if (!stored || !start) return null;
  const mode = formModeOf(stored.type);
  const modeLabel = i18n._(entryMode(mode.type).label);
  const storedBreach = stored.type === 'login' ? stored.breach : undefined;

  const save = async (entry: PlainEntry) => {
    const check = (password: string) => checkBreach(password);
    await updateEntry(entryId, await editedEntryWithBreach(stored, entry, prefs.breachCheckEnabled, check));
  };

  return (
    <>
      <EntryForm
        type={mode.type}
        defaultUrl=""
        initialEntry={start}
        initialBreach={prefs.breachCheckEnabled ? storedBreach : undefined}
        submitLabel={t`Update ${modeLabel}`}
        onBack={guard.cancel}
        onSaved={guard.leaveSaved}
        onDirtyChange={setDirty}
        onSave={save}
      />
      {guard.dialog}
    </>
  );
}
