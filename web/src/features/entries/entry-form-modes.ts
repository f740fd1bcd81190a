// The form side of each entry type: its empty form, the form values of a stored entry (`toForm`) and the entry
// that form values make (`toEntry`). Tags and custom-field rows are the form frame's, common to every type; labels
// and icons are the list's (entry-modes).
import { sshKeyType } from '../../core/ssh/key-type';
import type {
  CardEntry,
  EntryType,
  LoginEntry,
  NoteEntry,
  PasskeyRecord,
  PlainEntry,
  SshKeyEntry,
} from '../../core/vault';
import { detectCardBrand } from '../../core/cards/card-brand';

export type SubdomainMatch = 'etld1' | 'exact' | 'subdomain';

export interface LoginForm {
  name: string;
  urls: { value: string }[];
  username: string;
  password: string;
  totp: string;
  notes: string;
  autofillEnabled: boolean;
  autoSubmit: boolean;
  subdomainMatch: SubdomainMatch;
  passkeys: PasskeyRecord[];
}

export interface CardForm {
  name: string;
  cardholderName: string;
  number: string;
  expMonth: string;
  expYear: string;
  cvv: string;
  notes: string;
}

export interface NoteForm {
  name: string;
  notes: string;
}

export interface SshKeyForm {
  name: string;
  publicKey: string;
  privateKey: string;
  passphrase: string;
  notes: string;
}

interface FormOf {
  login: LoginForm;
  card: CardForm;
  note: NoteForm;
  'ssh-key': SshKeyForm;
}

interface EntryOf {
  login: LoginEntry;
  card: CardEntry;
  note: NoteEntry;
  'ssh-key': SshKeyEntry;
}

export type TypeForm = FormOf[EntryType];

export interface EntryFormMode<K extends EntryType> {
  type: K;
  emptyForm(defaultUrl: string): FormOf[K];
  toForm(entry: EntryOf[K]): FormOf[K];
  /** The entry without tags and custom fields, which the form frame adds. */
  toEntry(values: FormOf[K]): EntryOf[K];
}

/** Leaves out keys whose value is undefined, so that "absent" really is absent in the sealed entry. */
function compact<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as T;
}

const orAbsent = (text: string): string | undefined => (text === '' ? undefined : text);

const login: EntryFormMode<'login'> = {
  type: 'login',
  emptyForm: (defaultUrl) => ({
    name: '',
    urls: defaultUrl ? [{ value: defaultUrl }] : [],
    username: '',
    password: '',
    totp: '',
    notes: '',
    autofillEnabled: true,
    autoSubmit: false,
    subdomainMatch: 'etld1',
    passkeys: [],
  }),
  toForm: (e) => ({
    name: e.name,
    urls: e.urls.map((value) => ({ value })),
    username: e.username,
    password: e.password,
    totp: e.totp ?? '',
    notes: e.notes ?? '',
    autofillEnabled: e.autofillEnabled !== false,
    autoSubmit: e.autoSubmit === true,
    subdomainMatch: e.subdomainMatch ?? 'etld1',
    passkeys: e.passkeys ?? [],
  }),
  toEntry: (v) =>
    compact({
      type: 'login' as const,
      name: v.name,
      urls: v.urls.map((u) => u.value.trim()).filter((u) => u !== ''),
      username: v.username,
      password: v.password,
      totp: orAbsent(v.totp.trim()),
      notes: orAbsent(v.notes),
      autofillEnabled: v.autofillEnabled ? undefined : false,
      autoSubmit: v.autoSubmit ? true : undefined,
      subdomainMatch: v.subdomainMatch === 'etld1' ? undefined : v.subdomainMatch,
      passkeys: v.passkeys.length ? v.passkeys : undefined,
    }),
};

const card: EntryFormMode<'card'> = {
  type: 'card',
  emptyForm: () => ({ name: '', cardholderName: '', number: '', expMonth: '', expYear: '', cvv: '', notes: '' }),
  toForm: (e) => ({
    name: e.name,
    cardholderName: e.cardholderName,
    number: e.number,
    expMonth: e.expMonth,
    expYear: e.expYear,
    cvv: e.cvv,
    notes: e.notes ?? '',
  }),
  toEntry: (v) =>
    compact({
      type: 'card' as const,
      name: v.name,
      cardholderName: v.cardholderName,
      number: v.number,
      expMonth: v.expMonth,
      expYear: v.expYear,
      cvv: v.cvv,
      notes: orAbsent(v.notes),
      brand: detectCardBrand(v.number),
    }),
};

const note: EntryFormMode<'note'> = {
  type: 'note',
  emptyForm: () => ({ name: '', notes: '' }),
  toForm: (e) => ({ name: e.name, notes: e.notes ?? '' }),
  toEntry: (v) => compact({ type: 'note' as const, name: v.name, notes: orAbsent(v.notes) }),
};

const sshKey: EntryFormMode<'ssh-key'> = {
  type: 'ssh-key',
  emptyForm: () => ({ name: '', publicKey: '', privateKey: '', passphrase: '', notes: '' }),
  toForm: (e) => ({
    name: e.name,
    publicKey: e.publicKey,
    privateKey: e.privateKey,
    passphrase: e.passphrase ?? '',
    notes: e.notes ?? '',
  }),
  toEntry: (v) =>
    compact({
      type: 'ssh-key' as const,
      name: v.name,
      publicKey: v.publicKey,
      privateKey: v.privateKey,
      passphrase: orAbsent(v.passphrase),
      notes: orAbsent(v.notes),
      keyType: sshKeyType(v.publicKey, v.privateKey),
    }),
};

export const ENTRY_FORM_MODES = {
  login,
  card,
  note,
  'ssh-key': sshKey,
} as const satisfies { [K in EntryType]: EntryFormMode<K> };

export function isEntryType(type: unknown): type is EntryType {
  return typeof type === 'string' && Object.hasOwn(ENTRY_FORM_MODES, type);
}

/** The mode of a type; anything that is none of the four gets the login mode. */
export function formModeOf(type: unknown): EntryFormMode<EntryType> {
  return (isEntryType(type) ? ENTRY_FORM_MODES[type] : login) as EntryFormMode<EntryType>;
}

/** `toForm` of the entry's own type. */
export function formOf(entry: PlainEntry): TypeForm {
  return (ENTRY_FORM_MODES[entry.type] as EntryFormMode<EntryType>).toForm(entry);
}
