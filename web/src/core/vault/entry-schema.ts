// The plain entry: its four types, the validation every write passes, the repair of entries read back from a
// vault, and tags. Validation tests an entry and keeps keys it does not know: they are sealed with the entry.
import { z } from 'zod';
import { toWellFormedDeep } from './well-formed';

const customFieldSchema = z.object({ key: z.string(), value: z.string(), hidden: z.boolean().optional() });

const passkeySchema = z.object({
  credentialId: z.string(),
  rpId: z.string(),
  rpName: z.string().optional(),
  userHandle: z.string(),
  userName: z.string().optional(),
  userDisplayName: z.string().optional(),
  alg: z.number(),
  publicKeyCose: z.string(),
  privateKey: z.string(),
  signCount: z.number(),
  createdAt: z.number(),
  lastUsedAt: z.number().optional(),
});

const commonFields = {
  name: z.string(),
  notes: z.string().optional(),
  customFields: z.array(customFieldSchema).optional(),
  createdAt: z.number().optional(),
  updatedAt: z.number().optional(),
  lastUsedAt: z.number().optional(),
  archivedAt: z.number().optional(),
  tags: z.array(z.string()).optional(),
};

const loginSchema = z.object({
  type: z.literal('login'),
  ...commonFields,
  urls: z.array(z.string()),
  username: z.string(),
  password: z.string(),
  totp: z.string().optional(),
  breach: z.object({ leaked: z.boolean(), checkedAt: z.number() }).optional(),
  autofillEnabled: z.boolean().optional(),
  autoSubmit: z.boolean().optional(),
  subdomainMatch: z.enum(['etld1', 'exact', 'subdomain']).optional(),
  passkeys: z.array(passkeySchema).optional(),
  passwordChangelog: z.array(z.object({ value: z.string(), changedAt: z.number() })).optional(),
});

const cardSchema = z.object({
  type: z.literal('card'),
  ...commonFields,
  cardholderName: z.string(),
  number: z.string(),
  brand: z.string().optional(),
  expMonth: z.string(),
  expYear: z.string(),
  cvv: z.string(),
});

const noteSchema = z.object({ type: z.literal('note'), ...commonFields });

const sshKeySchema = z.object({
  type: z.literal('ssh-key'),
  ...commonFields,
  publicKey: z.string(),
  privateKey: z.string(),
  passphrase: z.string().optional(),
  keyType: z.string().optional(),
});

const plainEntrySchema = z.discriminatedUnion('type', [
  loginSchema.loose(),
  cardSchema.loose(),
  noteSchema.loose(),
  sshKeySchema.loose(),
]);

export type CustomField = z.infer<typeof customFieldSchema>;
export type PasskeyRecord = z.infer<typeof passkeySchema>;
export type LoginEntry = z.infer<typeof loginSchema>;
export type CardEntry = z.infer<typeof cardSchema>;
export type NoteEntry = z.infer<typeof noteSchema>;
export type SshKeyEntry = z.infer<typeof sshKeySchema>;
/** An entry as sealed: without its id. */
export type PlainEntry = LoginEntry | CardEntry | NoteEntry | SshKeyEntry;
export type EntryType = PlainEntry['type'];
/** An entry in page memory: its id (the sealed record's) and its fields. */
export type VaultEntry = PlainEntry & { id: string };

function issuePaths(entry: unknown): string[] {
  const result = plainEntrySchema.safeParse(entry);
  if (result.success) return [];
  return result.error.issues.map((i) => (i.path.length ? i.path.map(String).join('.') : '<root>'));
}

/**
 * Returns the entry when it fits the shape of its type; otherwise fails naming every failing path. Text holding
 * a lone UTF-16 surrogate is replaced by U+FFFD first: native JSON refuses such text, and one such entry would
 * otherwise block every later save.
 */
export function validateEntry<T>(entry: T): T {
  const repaired = toWellFormedDeep(entry);
  const paths = issuePaths(repaired);
  if (paths.length) throw new Error(`entry failed validation (${paths.join(', ')})`);
  return repaired;
}

// The same shapes as plain checks, for entries read back from a vault: zod costs about as much as decrypting
// when 10,000 entries are opened. A `true` here is always the schema's answer too (the test holds them together);
// anything these checks do not take is asked of the schema. Lone surrogates change no type, so they need no repair
// for this answer.
type Check = (v: unknown) => boolean;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text: Check = (v) => typeof v === 'string';
const finite: Check = (v) => typeof v === 'number' && Number.isFinite(v);
const flag: Check = (v) => typeof v === 'boolean';
const optional =
  (check: Check): Check =>
  (v) =>
    v === undefined || check(v);
const listOf =
  (check: Check): Check =>
  (v) => {
    if (!Array.isArray(v)) return false;
    for (let i = 0; i < v.length; i++) if (!check(v[i])) return false;
    return true;
  };
const shapeOf = (fields: Record<string, Check>): Check => {
  const pairs = Object.entries(fields);
  return (v) => {
    if (!isObject(v)) return false;
    for (const [key, check] of pairs) if (!check(v[key])) return false;
    return true;
  };
};

const commonChecks = {
  name: text,
  notes: optional(text),
  customFields: optional(listOf(shapeOf({ key: text, value: text, hidden: optional(flag) }))),
  createdAt: optional(finite),
  updatedAt: optional(finite),
  lastUsedAt: optional(finite),
  archivedAt: optional(finite),
  tags: optional(listOf(text)),
};
const subdomainRules = new Set<unknown>(['etld1', 'exact', 'subdomain']);
const shapeByType: Record<string, Check> = {
  login: shapeOf({
    ...commonChecks,
    urls: listOf(text),
    username: text,
    password: text,
    totp: optional(text),
    breach: optional(shapeOf({ leaked: flag, checkedAt: finite })),
    autofillEnabled: optional(flag),
    autoSubmit: optional(flag),
    subdomainMatch: optional((v) => subdomainRules.has(v)),
    passkeys: optional(
      listOf(
        shapeOf({
          credentialId: text,
          rpId: text,
          rpName: optional(text),
          userHandle: text,
          userName: optional(text),
          userDisplayName: optional(text),
          alg: finite,
          publicKeyCose: text,
          privateKey: text,
          signCount: finite,
          createdAt: finite,
          lastUsedAt: optional(finite),
        }),
      ),
    ),
    passwordChangelog: optional(listOf(shapeOf({ value: text, changedAt: finite }))),
  }),
  card: shapeOf({
    ...commonChecks,
    cardholderName: text,
    number: text,
    brand: optional(text),
    expMonth: text,
    expYear: text,
    cvv: text,
  }),
  note: shapeOf(commonChecks),
  'ssh-key': shapeOf({
    ...commonChecks,
    publicKey: text,
    privateKey: text,
    passphrase: optional(text),
    keyType: optional(text),
  }),
};

/** Plain checks of the schema's shapes: true only where the schema holds too. */
export function plainlyFits(entry: unknown): boolean {
  if (!isObject(entry) || typeof entry.type !== 'string' || !Object.hasOwn(shapeByType, entry.type)) return false;
  return shapeByType[entry.type]!(entry);
}

export function entryFitsSchema(entry: unknown): boolean {
  return plainlyFits(entry) || plainEntrySchema.safeParse(toWellFormedDeep(entry)).success;
}

/** Repairs an entry read back from a vault; never fails and never drops an entry. */
export function repairDecryptedEntry(entry: Record<string, unknown>): Record<string, unknown> {
  let out = entry;
  if (!('type' in out) || out.type === undefined) {
    const { type: _absent, ...rest } = out;
    out = { type: 'login', ...rest };
  }
  if (out.type === 'login' && !Array.isArray(out.urls)) {
    const { url, ...rest } = out;
    out = { ...rest, urls: typeof url === 'string' && url !== '' ? [url] : [] };
  }
  if (!entryFitsSchema(out)) {
    const type = typeof out.type === 'string' ? out.type : '<missing>';
    console.warn(
      `[vault] decrypted entry has an unexpected shape (type=${type}, keys=${Object.keys(out).sort().join(',')})`,
    );
  }
  return out;
}

/** The comparison key of a tag: trimmed and lower-cased by the user's locale. */
export function tagKey(tag: string): string {
  return tag.trim().toLocaleLowerCase();
}

const MAX_TAGS = 32;
const MAX_TAG_LENGTH = 64;

export function normalizeTags(list: unknown): string[] | undefined {
  if (!Array.isArray(list)) return undefined;
  const seen = new Set<string>();
  const tags: string[] = [];
  for (const item of list) {
    if (tags.length >= MAX_TAGS) break;
    if (typeof item !== 'string') continue;
    // Cutting at 64 code units may split a surrogate pair; the half left over would block saving.
    const tag = toWellFormedDeep(
      item
        .trim()
        .replace(/^#+/, '')
        .replace(/\s+/g, '-')
        .replace(/^-+|-+$/g, '')
        .slice(0, MAX_TAG_LENGTH),
    );
    if (!tag) continue;
    const key = tagKey(tag);
    if (seen.has(key)) continue;
    seen.add(key);
    tags.push(tag);
  }
  return tags.length ? tags : undefined;
}

export function sameTagList(a: readonly string[] | undefined, b: readonly string[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((tag, i) => tag === b[i]);
}

/** Every distinct tag of the entries, the first spelling of each key, sorted for display. */
export function collectTags(entries: readonly { tags?: unknown }[]): string[] {
  const byKey = new Map<string, string>();
  for (const entry of entries) {
    if (!Array.isArray(entry.tags)) continue;
    for (const tag of entry.tags) {
      if (typeof tag !== 'string') continue;
      const key = tagKey(tag);
      if (key && !byKey.has(key)) byKey.set(key, tag);
    }
  }
  const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
  return [...byKey.values()].sort(collator.compare);
}
