// What the quick-search index gets of the vault: unarchived logins and cards, with the host names their addresses
// name. It reads entries as they are held (possibly of an unexpected shape) and never fails.

export interface AutofillLogin {
  type: 'login';
  id: string;
  hostnames: string[];
  name?: unknown;
  username?: unknown;
  password?: unknown;
  totp?: unknown;
  customFields?: { key: string; value: string }[];
  autofillEnabled?: unknown;
  autoSubmit?: unknown;
  subdomainMatch?: unknown;
  passkeys?: unknown[];
}

export interface AutofillCard {
  type: 'card';
  id: string;
  name?: unknown;
  brand?: unknown;
  cardholderName?: unknown;
  number?: unknown;
  expMonth?: unknown;
  expYear?: unknown;
  cvv?: unknown;
  customFields?: { key: string; value: string }[];
}

export type AutofillEntry = AutofillLogin | AutofillCard;

// App identifiers, not sites: they have no host to match.
const APP_SCHEMES = new Set(['androidapp:', 'android:', 'iosapp:', 'ios:', 'appid:']);

export function hostnameOf(address: string): string {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return address;
  }
  return APP_SCHEMES.has(url.protocol) ? '' : url.hostname;
}

function filledCustomFields(fields: unknown): { key: string; value: string }[] | undefined {
  if (!Array.isArray(fields)) return undefined;
  const out: { key: string; value: string }[] = [];
  for (const f of fields) {
    if (typeof f === 'object' && f !== null && typeof f.value === 'string' && f.value !== '') {
      out.push({ key: typeof f.key === 'string' ? f.key : '', value: f.value });
    }
  }
  return out.length ? out : undefined;
}

type HeldEntry = { id: string } & Record<string, unknown>;

// Sets a field only when it is defined. Records are built this way, rather than by deleting the undefined fields
// afterwards, so 10,000 of them stay cheap to make and to send.
function put(record: Record<string, unknown>, key: string, value: unknown): void {
  if (value !== undefined) record[key] = value;
}

/** The index record of one entry, or undefined for an entry the index does not take. */
export function autofillRecord(item: object): AutofillEntry | undefined {
  const e = item as HeldEntry;
  if (e.archivedAt !== undefined) return undefined;
  if (e.type === 'login') {
    const urls = Array.isArray(e.urls) ? e.urls : [];
    const hostnames = urls.map((u) => (typeof u === 'string' ? hostnameOf(u) : '')).filter((h) => h !== '');
    const login: Record<string, unknown> = { type: 'login', id: e.id, hostnames };
    put(login, 'name', e.name);
    put(login, 'username', e.username);
    put(login, 'password', e.password);
    put(login, 'totp', e.totp);
    put(login, 'customFields', filledCustomFields(e.customFields));
    put(login, 'autofillEnabled', e.autofillEnabled);
    put(login, 'autoSubmit', e.autoSubmit);
    put(login, 'subdomainMatch', e.subdomainMatch);
    put(login, 'passkeys', Array.isArray(e.passkeys) && e.passkeys.length ? e.passkeys : undefined);
    return login as unknown as AutofillLogin;
  }
  if (e.type === 'card') {
    const card: Record<string, unknown> = { type: 'card', id: e.id };
    put(card, 'name', e.name);
    put(card, 'brand', e.brand);
    put(card, 'cardholderName', e.cardholderName);
    put(card, 'number', e.number);
    put(card, 'expMonth', e.expMonth);
    put(card, 'expYear', e.expYear);
    put(card, 'cvv', e.cvv);
    put(card, 'customFields', filledCustomFields(e.customFields));
    return card as unknown as AutofillCard;
  }
  return undefined;
}

export function autofillProjection(entries: readonly object[]): AutofillEntry[] {
  const out: AutofillEntry[] = [];
  for (const item of entries) {
    const record = autofillRecord(item);
    if (record) out.push(record);
  }
  return out;
}
