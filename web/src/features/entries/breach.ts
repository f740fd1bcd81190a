// The breach check: a k-anonymity range search. Only the first five hexadecimal digits of the password's SHA-1 digest
// leave the device; the service answers every known suffix under that prefix, padded with decoy lines of count 0.

export const BREACH_RANGE_BASE_URL = 'https://api.pwnedpasswords.com';

/** Re-check a login whose last check is older than this. */
export const BREACH_RECHECK_MS = 604_800_000;

export interface BreachRecord {
  leaked: boolean;
  checkedAt: number;
}

export interface BreachCheckOptions {
  fetch?: typeof fetch;
  baseUrl?: string;
  now?: () => number;
}

async function sha1Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-1', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Whether the answer lists the suffix with a count above 0; padding lines carry 0 and never match. */
export function rangeListsSuffix(body: string, suffix: string): boolean {
  for (const line of body.split(/\r?\n/)) {
    const [lineSuffix, count] = line.trim().split(':');
    if (lineSuffix?.toUpperCase() === suffix && Number.parseInt(count ?? '', 10) > 0) return true;
  }
  return false;
}

export async function isPasswordBreached(password: unknown, options: BreachCheckOptions = {}): Promise<boolean> {
  if (typeof password !== 'string') throw new Error('Password must be a string');
  const hex = (await sha1Hex(password)).toUpperCase();
  const prefix = hex.slice(0, 5);
  const suffix = hex.slice(5);
  const send = options.fetch ?? fetch;
  const response = await send(`${options.baseUrl ?? BREACH_RANGE_BASE_URL}/range/${prefix}`, {
    method: 'GET',
    headers: { 'Add-Padding': 'true' },
    // Nothing of the page goes with the request: no cookies, no referrer.
    credentials: 'omit',
    referrerPolicy: 'no-referrer',
    cache: 'no-store',
  });
  if (!response.ok) throw new Error(`breach check failed with status ${response.status}`);
  return rangeListsSuffix(await response.text(), suffix);
}

/** A record of the check, or none when the password is empty or the check failed for any reason. */
export async function checkBreach(
  password: string,
  options: BreachCheckOptions = {},
): Promise<BreachRecord | undefined> {
  if (password === '') return undefined;
  try {
    const leaked = await isPasswordBreached(password, options);
    return { leaked, checkedAt: (options.now ?? Date.now)() };
  } catch {
    return undefined;
  }
}

/** A login opened on the detail screen is checked again when its record is missing or older than a week. */
export function needsBreachRecheck(record: BreachRecord | undefined, now: number): boolean {
  return record === undefined || now - record.checkedAt > BREACH_RECHECK_MS;
}
