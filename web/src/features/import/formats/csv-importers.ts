// The CSV exports of Apple Passwords, Google Password Manager and LastPass. A file chosen under the wrong source
// is recognised by its header and named.
import { t } from '@lingui/core/macro';
import { sshKeyType } from '../../../core/ssh/key-type';
import { normalizeTags, type PlainEntry } from '../../../core/vault/entry-schema';
import { detectCardBrand } from '../../../core/cards/card-brand';
import { parseCsv } from './csv';
import { hostnameOf } from './hostname';
import { buildImportResult, importCustomFields, type ImportResult, type ImportedField } from './result';
import { sourceLabel, type ImportSourceId } from './sources';

type CsvSource = 'apple' | 'google' | 'lastpass';

const SIGNATURES: Record<CsvSource, { has: string[]; without: string[] }> = {
  apple: { has: ['title', 'url', 'username', 'password', 'otpauth'], without: [] },
  google: { has: ['name', 'url', 'username', 'password'], without: ['extra', 'grouping'] },
  lastpass: { has: ['url', 'username', 'password', 'extra', 'name', 'grouping'], without: [] },
};

const accepts = (source: CsvSource, header: readonly string[]) =>
  SIGNATURES[source].has.every((c) => header.includes(c)) &&
  !SIGNATURES[source].without.some((c) => header.includes(c));

/** The rows after the header, read by column name; throws the user's message when the header is not the source's. */
function readCsv(text: string, source: CsvSource): { cell(row: string[], column: string): string; rows: string[][] } {
  const [first = [], ...rows] = parseCsv(text);
  const header = first.map((c) => c.trim().toLowerCase());
  if (!accepts(source, header)) {
    const other = (['apple', 'google', 'lastpass'] as const).find((s) => s !== source && accepts(s, header));
    if (other) {
      const label = sourceLabel(other as ImportSourceId);
      throw new Error(t`This looks like an export from ${label}. Go back and choose ${label} instead.`);
    }
    const label = sourceLabel(source);
    throw new Error(t`This doesn't look like an export from ${label}. Its first line should be the column names.`);
  }
  return {
    rows,
    cell: (row, column) => {
      const i = header.indexOf(column);
      return i < 0 ? '' : (row[i] ?? '');
    },
  };
}

interface CsvLoginCells {
  name: string;
  url: string;
  username: string;
  password: string;
  notes: string;
  totp: string;
}

/** A login of a CSV row; without a name it is named after its host, else its user name. */
function csvLogin(c: CsvLoginCells, tags?: string[]): PlainEntry {
  return withoutAbsent({
    type: 'login',
    name: c.name || hostnameOf(c.url) || c.username,
    urls: c.url ? [c.url] : [],
    username: c.username,
    password: c.password,
    notes: c.notes || undefined,
    totp: c.totp || undefined,
    tags,
  });
}

function plainLoginCsv(text: string, source: 'apple' | 'google'): ImportResult {
  const { rows, cell } = readCsv(text, source);
  const entries: PlainEntry[] = [];
  let skipped = 0;
  for (const row of rows) {
    const name = cell(row, source === 'apple' ? 'title' : 'name');
    const url = cell(row, 'url');
    const username = cell(row, 'username');
    const password = cell(row, 'password');
    const notes = source === 'apple' ? cell(row, 'notes') : cell(row, 'note') || cell(row, 'notes');
    const totp = source === 'apple' ? cell(row, 'otpauth') : '';
    if (!url && !username && !password && !notes && !totp) {
      skipped++;
      continue;
    }
    entries.push(csvLogin({ name, url, username, password, notes, totp }));
  }
  return buildImportResult(entries, skipped, []);
}

export const importApple = (text: string) => plainLoginCsv(text, 'apple');
export const importGoogle = (text: string) => plainLoginCsv(text, 'google');

/** Leaves out keys whose value is undefined. */
export function withoutAbsent<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as T;
}

const NOTE_FIELDS: Record<string, string[]> = {
  'Bank Account': [
    'Bank Name',
    'Account Type',
    'Routing Number',
    'Account Number',
    'SWIFT Code',
    'IBAN Number',
    'Pin',
    'Branch Address',
    'Branch Phone',
  ],
  'Credit Card': ['Name on Card', 'Type', 'Number', 'Security Code', 'Start Date', 'Expiration Date'],
  Database: ['Type', 'Hostname', 'Port', 'Database', 'Username', 'Password', 'SID', 'Alias'],
  "Driver's License": [
    'Number',
    'Expiration Date',
    'License Class',
    'Name',
    'Address',
    'City / Town',
    'State',
    'ZIP / Postal Code',
    'Country',
    'Date of Birth',
    'Sex',
    'Height',
  ],
  'Email Account': ['Username', 'Password', 'Server', 'Port', 'Type', 'SMTP Server', 'SMTP Port'],
  'Health Insurance': [
    'Company',
    'Company Phone',
    'Policy Type',
    'Policy Number',
    'Group ID',
    'Member Name',
    'Member ID',
    'Physician Name',
    'Physician Phone',
    'Physician Address',
    'Co-pay',
  ],
  'Instant Messenger': ['Type', 'Username', 'Password', 'Server', 'Port'],
  Insurance: ['Company', 'Policy Type', 'Policy Number', 'Expiration', 'Agent Name', 'Agent Phone', 'URL'],
  Membership: [
    'Organization',
    'Membership Number',
    'Member Name',
    'Start Date',
    'Expiration Date',
    'Website',
    'Telephone',
    'Password',
  ],
  Passport: [
    'Type',
    'Name',
    'Country',
    'Number',
    'Sex',
    'Nationality',
    'Date of Birth',
    'Issued Date',
    'Expiration Date',
  ],
  Server: ['Hostname', 'Username', 'Password'],
  'Software License': [
    'License Key',
    'Licensee',
    'Version',
    'Publisher',
    'Support Email',
    'Website',
    'Price',
    'Purchase Date',
    'Order Number',
    'Number of Licenses',
    'Order Total',
  ],
  'SSH Key': ['Bit Strength', 'Format', 'Passphrase', 'Private Key', 'Public Key', 'Hostname', 'Date'],
  'Social Security': ['Name', 'Number'],
  'Wi-Fi Password': [
    'SSID',
    'Password',
    'Connection Type',
    'Connection Mode',
    'Authentication',
    'Encryption',
    'Use 802.1X',
    'FIPS Mode',
    'Key Type',
    'Protected',
    'Key Index',
  ],
  Address: [
    'Title',
    'First Name',
    'Middle Name',
    'Last Name',
    'Username',
    'Gender',
    'Birthday',
    'Company',
    'Address 1',
    'Address 2',
    'Address 3',
    'City / Town',
    'County',
    'State',
    'Zip / Postal Code',
    'Country',
    'Timezone',
    'Email Address',
    'Phone',
    'Evening Phone',
    'Mobile Phone',
    'Fax',
  ],
};

const MONTHS = [
  'january',
  'february',
  'march',
  'april',
  'may',
  'june',
  'july',
  'august',
  'september',
  'october',
  'november',
  'december',
];
const CARD_TYPES: Record<string, string> = {
  visa: 'Visa',
  mastercard: 'Mastercard',
  'master card': 'Mastercard',
  amex: 'Amex',
  'american express': 'Amex',
  discover: 'Discover',
};
const HIDDEN_NAMES = new Set(['password', 'pin', 'passphrase', 'private key']);

/** The fields of a LastPass structured note, in order, as [name, value]. */
export function readStructuredNote(extra: string): { noteType: string; fields: [string, string][] } {
  const lines = extra.split('\n');
  const noteType = lines[0]!.slice('NoteType:'.length).trim();
  const typeFields = NOTE_FIELDS[noteType];
  const known = typeFields ? ['Language', ...typeFields, 'Notes'] : undefined;
  const fields: [string, string][] = [];
  let current: [string, string] | undefined;
  let position = -1;
  for (const line of lines.slice(1)) {
    if (current?.[0] !== 'Notes') {
      let started: string | undefined;
      if (known) {
        for (let i = position + 1; i < known.length; i++) {
          if (line.startsWith(`${known[i]}:`)) {
            started = known[i];
            position = i;
            break;
          }
        }
      } else started = /^([^:\n]+):/.exec(line)?.[1];
      if (started !== undefined) {
        current = [started, line.slice(started.length + 1)];
        fields.push(current);
        continue;
      }
    }
    if (current) current[1] += `\n${line}`;
  }
  return { noteType, fields };
}

function structuredNoteEntry(name: string, extra: string, tags: string[] | undefined): PlainEntry {
  const { noteType, fields } = readStructuredNote(extra);
  const value = (key: string) => fields.find(([k]) => k === key)?.[1] ?? '';
  const notes = value('Notes') || undefined;
  const used = new Set(['Language', 'Notes']);
  const rest = (): ImportedField[] =>
    fields
      .filter(([k, v]) => !used.has(k) && !/^[\s,]*$/.test(v))
      .map(([key, v]) => ({ key, value: v, hidden: HIDDEN_NAMES.has(key.toLowerCase()) }));
  if (noteType === 'Credit Card') {
    const number = value('Number');
    const typeName = value('Type').trim().toLowerCase();
    const brand = detectCardBrand(number) ?? CARD_TYPES[typeName];
    if (brand && CARD_TYPES[typeName]) used.add('Type');
    const [monthName = '', ...later] = value('Expiration Date').split(',');
    const month = MONTHS.indexOf(monthName.trim().toLowerCase()) + 1;
    for (const k of ['Name on Card', 'Number', 'Security Code', 'Expiration Date']) used.add(k);
    return withoutAbsent({
      type: 'card',
      name,
      notes,
      tags,
      cardholderName: value('Name on Card'),
      number,
      brand,
      expMonth: month > 0 ? String(month) : '',
      expYear: later.map((p) => p.trim()).find((p) => /^(\d{2}|\d{4})$/.test(p)) ?? '',
      cvv: value('Security Code'),
      customFields: importCustomFields(rest()),
    });
  }
  if (noteType === 'SSH Key' && (value('Public Key') || value('Private Key'))) {
    for (const k of ['Public Key', 'Private Key', 'Passphrase']) used.add(k);
    const publicKey = value('Public Key');
    const privateKey = value('Private Key');
    return withoutAbsent({
      type: 'ssh-key',
      name,
      notes,
      tags,
      publicKey,
      privateKey,
      passphrase: value('Passphrase') || undefined,
      keyType: sshKeyType(publicKey, privateKey),
      customFields: importCustomFields(rest()),
    });
  }
  return withoutAbsent({ type: 'note', name, notes, tags, customFields: importCustomFields(rest()) });
}

export function importLastPass(text: string): ImportResult {
  const { rows, cell } = readCsv(text, 'lastpass');
  const entries: PlainEntry[] = [];
  let skipped = 0;
  let inFolders = 0;
  for (const row of rows) {
    let url = cell(row, 'url');
    const username = cell(row, 'username');
    const password = cell(row, 'password');
    const totp = cell(row, 'totp');
    const extra = cell(row, 'extra');
    const name = cell(row, 'name').trim();
    const grouping = cell(row, 'grouping').trim();
    if (!url && !username && !password && !extra && !name) {
      skipped++;
      continue;
    }
    const tags = normalizeTags(grouping.split('\\'));
    if (tags) inFolders++;
    if (url === 'http://sn') {
      entries.push(
        extra.startsWith('NoteType:')
          ? structuredNoteEntry(name, extra, tags)
          : withoutAbsent({ type: 'note', name, notes: extra || undefined, tags }),
      );
      continue;
    }
    if (url === 'http://') url = '';
    entries.push(csvLogin({ name, url, username, password, notes: extra, totp }, tags));
  }
  const warnings = inFolders ? [t`${inFolders} item(s) were in a LastPass folder, imported as tags.`] : [];
  return buildImportResult(entries, skipped, warnings);
}
