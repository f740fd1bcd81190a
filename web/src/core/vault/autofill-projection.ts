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

function defined<T extends object>(record: T): T {
  for (const key of Object.keys(record) as (keyof T)[]) if (record[key] === undefined) delete record[key];
  return record;
}

type HeldEntry = { id: string } & Record<string, unknown>;

export function autofillProjection(entries: readonly object[]): AutofillEntry[] {
  const out: AutofillEntry[] = [];
  for (const item of entries) {
    const e = item as HeldEntry;
    if (e.archivedAt !== undefined) continue;
    if (e.type === 'login') {
      const urls = Array.isArray(e.urls) ? e.urls : [];
      const hostnames = urls.map((u) => (typeof u === 'string' ? hostnameOf(u) : '')).filter((h) => h !== '');
      out.push(
        defined<AutofillLogin>({
          type: 'login',
          id: e.id,
          hostnames,
          name: e.name,
          username: e.username,
          password: e.password,
          totp: e.totp,
          customFields: filledCustomFields(e.customFields),
          autofillEnabled: e.autofillEnabled,
          autoSubmit: e.autoSubmit,
          subdomainMatch: e.subdomainMatch,
          passkeys: Array.isArray(e.passkeys) && e.passkeys.length ? e.passkeys : undefined,
        } as AutofillLogin),
      );
    } else if (e.type === 'card') {
      out.push(
        defined<AutofillCard>({
          type: 'card',
          id: e.id,
          name: e.name,
          brand: e.brand,
          cardholderName: e.cardholderName,
          number: e.number,
          expMonth: e.expMonth,
          expYear: e.expYear,
          cvv: e.cvv,
          customFields: filledCustomFields(e.customFields),
        } as AutofillCard),
      );
    }
  }
  return out;
}
