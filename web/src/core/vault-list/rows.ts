// The list's row model of an entry: what a row shows, what it can copy and the text that search looks in.
import { i18n } from '@lingui/core';
import { t } from '@lingui/core/macro';
import { detectCardBrand } from '../cards/card-brand';
import { customFieldCopyItems, customFieldSearchText } from '../entries/custom-fields';
import { parseTotp } from '../otp/totp';
import { tagKey, type EntryType, type VaultEntry } from '../vault/entry-schema';

/** A value copied as it is, or a one-time code computed from the key when it is copied. */
export type CopyItem = { label: string; value: string } | { label: string; totpKey: string };

export interface VaultListRow {
  id: string;
  type: EntryType;
  name: string;
  initials: string;
  secondary: string;
  leaked: boolean;
  passkeys: number;
  copyItems: CopyItem[];
  searchText: string;
  createdAt?: number | undefined;
  updatedAt?: number | undefined;
  lastUsedAt?: number | undefined;
  archived: boolean;
  tagKeys: string[];
}

function translateLabels() {
  return {
    username: t`username`,
    password: t`password`,
    verificationCode: t`verification code`,
    cardNumber: t`card number`,
    expiry: t`expiry`,
    cvv: t`CVV`,
    contents: t`contents`,
    publicKey: t`public key`,
    privateKey: t`private key`,
    paymentCard: t`Payment card`,
    secureNote: t`Secure note`,
    sshKey: t`SSH key`,
  };
}

// Looked up once per active catalog: thousands of rows share these texts.
let labelCache: { messages: object; labels: ReturnType<typeof translateLabels> } | undefined;
function labels() {
  const { messages } = i18n;
  if (labelCache?.messages !== messages) labelCache = { messages, labels: translateLabels() };
  return labelCache.labels;
}

const lastFour = (number: string) => number.replace(/\D/g, '').slice(-4);
const joinPresent = (parts: readonly (string | undefined)[], separator: string) =>
  parts.filter((p): p is string => p !== undefined && p !== '').join(separator);

interface TypeRow {
  initials: string;
  secondary: string;
  copyItems: CopyItem[];
  searchParts: (string | undefined)[];
  leaked: boolean;
  passkeys: number;
}

function typeRow(entry: VaultEntry): TypeRow {
  const L = labels();
  switch (entry.type) {
    case 'card': {
      const brand = entry.brand || detectCardBrand(entry.number);
      const four = lastFour(entry.number);
      const expiry = joinPresent([entry.expMonth, entry.expYear], ' / ');
      const copyItems: CopyItem[] = [];
      if (entry.number) copyItems.push({ label: L.cardNumber, value: entry.number });
      if (expiry) copyItems.push({ label: L.expiry, value: expiry });
      if (entry.cvv) copyItems.push({ label: L.cvv, value: entry.cvv });
      return {
        initials: '',
        secondary: joinPresent([brand, four ? `•••• ${four}` : ''], ' ') || L.paymentCard,
        copyItems,
        searchParts: [entry.name, entry.cardholderName, brand, four],
        leaked: false,
        passkeys: 0,
      };
    }
    case 'note': {
      const notes = entry.notes ?? '';
      const firstLine = notes.split('\n').find((line) => line.trim() !== '');
      return {
        initials: '',
        secondary: firstLine?.trim() || L.secureNote,
        copyItems: notes ? [{ label: L.contents, value: notes }] : [],
        searchParts: [entry.name, notes],
        leaked: false,
        passkeys: 0,
      };
    }
    case 'ssh-key': {
      const copyItems: CopyItem[] = [];
      if (entry.publicKey) copyItems.push({ label: L.publicKey, value: entry.publicKey });
      if (entry.privateKey) copyItems.push({ label: L.privateKey, value: entry.privateKey });
      return {
        initials: '',
        secondary: entry.keyType ? t`SSH key · ${entry.keyType}` : L.sshKey,
        copyItems,
        searchParts: [entry.name, entry.keyType, entry.publicKey],
        leaked: false,
        passkeys: 0,
      };
    }
    default: {
      // An unknown type reads as a login.
      const login = entry as Extract<VaultEntry, { type: 'login' }>;
      const copyItems: CopyItem[] = [
        { label: L.username, value: login.username ?? '' },
        { label: L.password, value: login.password ?? '' },
      ];
      if (login.totp && parseTotp(login.totp)) copyItems.push({ label: L.verificationCode, totpKey: login.totp });
      return {
        initials: Array.from(login.name ?? '')
          .slice(0, 2)
          .join('')
          .toUpperCase(),
        secondary: login.username ?? '',
        copyItems,
        searchParts: [login.name, login.username, ...(Array.isArray(login.urls) ? login.urls : [])],
        leaked: login.breach?.leaked === true,
        passkeys: Array.isArray(login.passkeys) ? login.passkeys.length : 0,
      };
    }
  }
}

/** What an entry saved without a name is called wherever it is listed or shown. */
export const untitledName = (): string => t`Untitled item`;

/** The entry's name, or the placeholder when it has none (only spaces count as none). */
export const displayName = (name: string | undefined): string => name?.trim() || untitledName();

export function toVaultListRow(entry: VaultEntry, breachCheckEnabled: boolean): VaultListRow {
  const row = typeRow(entry);
  const tags = Array.isArray(entry.tags) ? entry.tags : [];
  const searchText = joinPresent(
    [...row.searchParts, customFieldSearchText(entry.customFields), tags.join(' ')],
    ' ',
  ).toLowerCase();
  return {
    id: entry.id,
    type: entry.type,
    name: displayName(entry.name),
    initials: row.initials,
    secondary: row.secondary,
    leaked: breachCheckEnabled && row.leaked,
    passkeys: row.passkeys,
    copyItems: [...row.copyItems, ...customFieldCopyItems(entry.customFields)],
    searchText,
    createdAt: entry.createdAt,
    updatedAt: entry.updatedAt,
    lastUsedAt: entry.lastUsedAt,
    archived: entry.archivedAt !== undefined,
    tagKeys: tags.map(tagKey),
  };
}
