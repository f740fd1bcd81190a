// The import sources of this desktop, in the order the wizard lists them. Labels and blurbs are catalog texts.
import { i18n, type MessageDescriptor } from '@lingui/core';
import { msg } from '@lingui/core/macro';

export type ImportSourceId =
  'corvane' | 'bitwarden' | 'onepassword' | 'protonpass' | 'lastpass' | 'keepass' | 'keepass-kdbx' | 'apple' | 'google';

export interface ImportSource {
  id: ImportSourceId;
  label: MessageDescriptor;
  blurb: MessageDescriptor;
  accept: string;
  readAs: 'text' | 'bytes';
  needsCredential: boolean;
}

export const IMPORT_SOURCES: readonly ImportSource[] = [
  {
    id: 'corvane',
    label: msg`Corvane (.corvane)`,
    blurb: msg`An export from another Corvane vault, passkeys included`,
    accept: '.corvane',
    readAs: 'bytes',
    needsCredential: true,
  },
  {
    id: 'bitwarden',
    label: msg`Bitwarden`,
    blurb: msg`Unencrypted .json export`,
    accept: '.json,application/json',
    readAs: 'text',
    needsCredential: false,
  },
  {
    id: 'onepassword',
    label: msg`1Password`,
    blurb: msg`.1pux export`,
    accept: '.1pux,.zip',
    readAs: 'bytes',
    needsCredential: false,
  },
  {
    id: 'protonpass',
    label: msg`Proton Pass`,
    blurb: msg`Unencrypted .zip export`,
    accept: '.zip',
    readAs: 'bytes',
    needsCredential: false,
  },
  {
    id: 'lastpass',
    label: msg`LastPass`,
    blurb: msg`Unencrypted .csv export`,
    accept: '.csv,text/csv',
    readAs: 'text',
    needsCredential: false,
  },
  {
    id: 'keepass',
    label: msg`KeePass (XML)`,
    blurb: msg`File → Export → KeePass 2.x XML`,
    accept: '.xml,text/xml,application/xml',
    readAs: 'text',
    needsCredential: false,
  },
  {
    id: 'keepass-kdbx',
    label: msg`KeePass (.kdbx)`,
    blurb: msg`Encrypted .kdbx database (KDBX4)`,
    accept: '.kdbx',
    readAs: 'bytes',
    needsCredential: true,
  },
  {
    id: 'apple',
    label: msg`Apple Passwords`,
    blurb: msg`Passwords → Export All Passwords (.csv)`,
    accept: '.csv,text/csv',
    readAs: 'text',
    needsCredential: false,
  },
  {
    id: 'google',
    label: msg`Google Password Manager`,
    blurb: msg`passwords.google.com → Settings → Export passwords (.csv)`,
    accept: '.csv,text/csv',
    readAs: 'text',
    needsCredential: false,
  },
];

export function importSource(id: ImportSourceId): ImportSource {
  return IMPORT_SOURCES.find((s) => s.id === id)!;
}

export function sourceLabel(id: ImportSourceId): string {
  return i18n._(importSource(id).label);
}
