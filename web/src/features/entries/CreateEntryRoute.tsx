import { useParams } from '@tanstack/react-router';
import { useEffect, useState } from 'react';
import { createdEntryHandover, newEntryHandover } from '../../components/handover';
import type { EntryType, PlainEntry } from '../../core/vault';
import { checkBreach } from './breach';
import { usePlatform } from '../../platform/PlatformProvider';
import { usePrefs } from '../../session/PrefsProvider';
import { useVaultActions, useVaultState } from '../../session/VaultProvider';
import { EntryForm } from './entry-form';
import { formModeOf } from './entry-form-modes';
import { newEntryWithBreach } from './save-breach';
import { useDiscardGuard } from './use-discard-guard';

export function CreateEntryRoute() {
  const { type: rawType } = useParams({ from: '/_app/vault/new/$type' });
  const type = formModeOf(rawType).type;
  return <CreateEntryScreen key={type} type={type} />;
}

function CreateEntryScreen({ type }: { type: EntryType }) {
  const { shell } = usePlatform();
  const { prefs } = usePrefs();
  const { addEntry } = useVaultActions();
  const { entries } = useVaultState();
  // Taken once when the screen opens; it is not offered again.
  const [handedOver] = useState<PlainEntry | undefined>(() => {
    const draft = newEntryHandover.take();
    if (!draft) return undefined;
    const { id: _id, ...entry } = draft;
    return entry as PlainEntry;
  });
  const asksForOrigin = type === 'login' && !handedOver;
  const [defaultUrl, setDefaultUrl] = useState<string | undefined>(asksForOrigin ? undefined : '');

  useEffect(() => {
    if (!asksForOrigin) return;
    let live = true;
    shell.getCurrentTabOrigin().then(
      (origin) => live && setDefaultUrl(origin ?? ''),
      () => live && setDefaultUrl(''),
    );
    return () => {
      live = false;
    };
  }, [asksForOrigin, shell]);

  const [dirty, setDirty] = useState(false);
  const guard = useDiscardGuard(dirty, { to: '/vault' });

  if (defaultUrl === undefined) return null;

  const save = async (entry: PlainEntry) => {
    const before = new Set(entries.map((e) => e.id));
    await addEntry(await newEntryWithBreach(entry, prefs.breachCheckEnabled, (password) => checkBreach(password)));
    createdEntryHandover.put(before);
  };

  return (
    <>
      <EntryForm
        type={type}
        defaultUrl={defaultUrl}
        draft={handedOver}
        onBack={guard.cancel}
        onSaved={guard.leaveSaved}
        onDirtyChange={setDirty}
        onSave={save}
      />
      {guard.dialog}
    </>
  );
}
