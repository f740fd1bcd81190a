// What the list knows of each entry type: its label, its description in the "Add New" menu and its icon.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';
import type { ComponentType } from 'react';
import { CardIcon, GlobeIcon, KeyIcon, NoteIcon } from '../icons';
import type { EntryType } from '../../core/vault/entry-schema';

export interface EntryMode {
  type: EntryType;
  label: MessageDescriptor;
  description: MessageDescriptor;
  Icon: ComponentType<{ className?: string }>;
}

export const ENTRY_MODES = {
  login: { type: 'login', label: msg`Login`, description: msg`Add a new login`, Icon: GlobeIcon },
  card: { type: 'card', label: msg`Payment card`, description: msg`Credit or debit card`, Icon: CardIcon },
  note: { type: 'note', label: msg`Secure note`, description: msg`Store sensitive text`, Icon: NoteIcon },
  'ssh-key': { type: 'ssh-key', label: msg`SSH key`, description: msg`Public / private key pair`, Icon: KeyIcon },
} as const satisfies Record<EntryType, EntryMode>;

/** An unknown type gets the login's mode. */
export function entryMode(type: string): EntryMode {
  return (ENTRY_MODES as Record<string, EntryMode>)[type] ?? ENTRY_MODES.login;
}
