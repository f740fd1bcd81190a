// Bitwarden's unencrypted JSON export: logins with their passkeys, cards, SSH keys, notes and identities.
import { t } from '@lingui/core/macro';
import { z } from 'zod';
import { sshKeyType } from '../../../core/ssh/key-type';
import { normalizeTags, type PasskeyRecord, type PlainEntry } from '../../../core/vault/entry-schema';
import { detectCardBrand } from '../../../core/cards/card-brand';
import { createPacer } from '../../../core/scheduling/slices';
import { withoutAbsent } from './csv-importers';
import { base64UrlToBase64, decodeBase64UrlField, failureReason, isValidRpId } from './passkey-checks';
import {
  buildImportResult,
  convertPasskeyKey,
  importCustomFields,
  passkeyConversionWarning,
  type ImportCrypto,
  type ImportResult,
  type PasskeyStats,
} from './result';

const text = z.string().nullish();
const named = z.object({ id: text, name: text }).loose();
const itemSchema = z
  .object({
    type: z.number(),
    name: text,
    notes: text,
    creationDate: text,
    archivedDate: text,
    folderId: text,
    collectionIds: z.array(z.string()).nullish(),
    fields: z.array(z.object({ name: text, value: text, type: z.number().nullish() }).loose()).nullish(),
    login: z
      .object({
        uris: z.array(z.object({ uri: text, match: z.number().nullish() }).loose()).nullish(),
        username: text,
        password: text,
        totp: text,
        fido2Credentials: z.array(z.unknown()).nullish(),
      })
      .loose()
      .nullish(),
    card: z
      .object({ cardholderName: text, brand: text, number: text, expMonth: text, expYear: text, code: text })
      .loose()
      .nullish(),
    identity: z.record(z.string(), z.unknown()).nullish(),
    sshKey: z.object({ privateKey: text, publicKey: text }).loose().nullish(),
  })
  .loose();
// The items are checked one at a time as they are read: an export of thousands is read in slices.
const exportSchema = z
  .object({ items: z.array(z.unknown()), folders: z.array(named).nullish(), collections: z.array(named).nullish() })
  .loose();

const passkeySchema = z
  .object({
    credentialId: z.string(),
    keyType: z.string(),
    keyAlgorithm: z.string(),
    keyCurve: z.string(),
    keyValue: z.string(),
    rpId: z.string(),
    userHandle: z.string(),
    rpName: text,
    userName: text,
    userDisplayName: text,
    counter: text,
    creationDate: text,
  })
  .loose();

type Item = z.infer<typeof itemSchema>;

const notAnExport = () => t`This doesn't look like a Bitwarden JSON export.`;

function parseDate(value: string | null | undefined): number | undefined {
  if (!value) return undefined;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? undefined : ms;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function credentialIdOf(id: string): string {
  if (UUID.test(id)) {
    const hex = id.replaceAll('-', '');
    const bytes = Uint8Array.from({ length: 16 }, (_, i) => parseInt(hex.slice(i * 2, i * 2 + 2), 16));
    return btoa(String.fromCharCode(...bytes));
  }
  if (!id.startsWith('b64.')) throw new PasskeyReason(t`neither a UUID nor a b64.-prefixed value`);
  const max = 1023;
  if (id.length > 4 + 1364) throw new PasskeyReason(t`longer than the ${max}-byte maximum`);
  return decodeBase64UrlField(id.slice(4), 1023);
}

class PasskeyReason extends Error {}

async function convertPasskeys(
  item: Item,
  itemCreated: number | undefined,
  importTime: number,
  crypto: ImportCrypto,
  warnings: string[],
  stats: PasskeyStats,
): Promise<PasskeyRecord[]> {
  const out: PasskeyRecord[] = [];
  const list = item.login?.fido2Credentials ?? [];
  const itemName = item.name ?? '';
  for (const [i, raw] of list.entries()) {
    const n = i + 1;
    const parsed = passkeySchema.safeParse(raw);
    if (!parsed.success) {
      warnings.push(t`"${itemName}" passkey ${n} had an unexpected shape and was skipped.`);
      continue;
    }
    const p = parsed.data;
    if (p.keyType !== 'public-key' || p.keyAlgorithm !== 'ECDSA' || p.keyCurve !== 'P-256') {
      warnings.push(t`"${itemName}" passkey ${n} uses an unsupported key type, algorithm, or curve and was skipped.`);
      continue;
    }
    if (!isValidRpId(p.rpId)) {
      warnings.push(t`"${itemName}" passkey ${n} has an invalid relying-party ID and was skipped.`);
      continue;
    }
    const steps: [string, () => string][] = [
      [t`credential ID`, () => credentialIdOf(p.credentialId)],
      [t`user handle`, () => decodeBase64UrlField(p.userHandle, 1023)],
      [t`private key`, () => base64UrlToBase64(p.keyValue, 1024)],
    ];
    const values: string[] = [];
    let failedStep = false;
    for (const [what, read] of steps) {
      try {
        values.push(read());
      } catch (e) {
        const reason = e instanceof PasskeyReason ? e.message : failureReason(e);
        warnings.push(
          reason !== undefined
            ? t`"${itemName}" passkey ${n} has a ${what} that is ${reason}, so it was skipped.`
            : t`"${itemName}" passkey ${n} has a ${what} we couldn't read, so it was skipped.`,
        );
        failedStep = true;
        break;
      }
    }
    if (failedStep) continue;
    const [credentialId, userHandle, key] = values as [string, string, string];
    const converted = await convertPasskeyKey(crypto, key);
    if (!converted) {
      warnings.push(t`"${itemName}" passkey ${n} has invalid private-key material and was skipped.`);
      stats.failed++;
      continue;
    }
    stats.converted++;
    const created = parseDate(p.creationDate);
    out.push(
      withoutAbsent({
        credentialId,
        rpId: p.rpId,
        rpName: p.rpName || undefined,
        userHandle,
        userName: p.userName || undefined,
        userDisplayName: p.userDisplayName || undefined,
        alg: converted.alg,
        publicKeyCose: converted.publicKeyCose,
        privateKey: converted.privateKey,
        signCount: 0,
        createdAt: created ?? itemCreated ?? importTime,
      }),
    );
    if (p.counter != null && p.counter !== '0')
      warnings.push(t`"${itemName}" passkey ${n} had its signature counter reset to zero.`);
    if (created === undefined)
      warnings.push(t`"${itemName}" passkey ${n} had no valid creation date; a fallback date was used.`);
  }
  return out;
}

export async function importBitwarden(fileText: string, crypto: ImportCrypto): Promise<ImportResult> {
  let json: unknown;
  try {
    json = JSON.parse(fileText);
  } catch {
    throw new Error(notAnExport());
  }
  if (json !== null && typeof json === 'object') {
    const top = json as Record<string, unknown>;
    if (top.encrypted === true || top.passwordProtected === true) {
      const option = 'Password protected';
      throw new Error(
        t`This is an encrypted (password-protected) Bitwarden export. Re-export from Bitwarden as a plain .json with "${option}" turned off, then import that file.`,
      );
    }
  }
  const parsed = exportSchema.safeParse(json);
  if (!parsed.success) throw new Error(notAnExport());
  const doc = parsed.data;
  const names = new Map<string, string>();
  for (const f of [...(doc.folders ?? []), ...(doc.collections ?? [])]) if (f.id && f.name) names.set(f.id, f.name);

  const importTime = Date.now();
  const warnings: string[] = [];
  const stats: PasskeyStats = { converted: 0, failed: 0 };
  const entries: PlainEntry[] = [];
  const pause = createPacer();
  for (const raw of doc.items) {
    await pause();
    const checked = itemSchema.safeParse(raw);
    if (!checked.success) throw new Error(notAnExport());
    const item = checked.data;
    const tagNames = [item.folderId, ...(item.collectionIds ?? [])].flatMap((id) => {
      const n = id ? names.get(id) : undefined;
      return n ? [n] : [];
    });
    const fields = (item.fields ?? [])
      .filter((f) => f.type !== 3)
      .map((f) => ({ key: f.name ?? '', value: f.value ?? '', hidden: f.type === 1 }));
    const common = {
      name: item.name ?? '',
      notes: item.notes || undefined,
      tags: normalizeTags(tagNames),
      archivedAt: parseDate(item.archivedDate),
    };
    const created = parseDate(item.creationDate);
    if (item.type === 1) {
      const login = item.login ?? {};
      const uris = login.uris ?? [];
      const passkeys = await convertPasskeys(item, created, importTime, crypto, warnings, stats);
      entries.push(
        withoutAbsent({
          type: 'login',
          ...common,
          customFields: importCustomFields(fields),
          urls: uris.map((u) => u.uri ?? '').filter((u) => u !== ''),
          username: login.username ?? '',
          password: login.password ?? '',
          totp: login.totp || undefined,
          subdomainMatch: uris.some((u) => typeof u.match === 'number' && u.match !== 0) ? 'exact' : undefined,
          createdAt: created,
          passkeys: passkeys.length ? passkeys : undefined,
        }),
      );
    } else if (item.type === 3) {
      const card = item.card ?? {};
      const number = card.number ?? '';
      entries.push(
        withoutAbsent({
          type: 'card',
          ...common,
          customFields: importCustomFields(fields),
          cardholderName: card.cardholderName ?? '',
          number,
          brand: card.brand || detectCardBrand(number),
          expMonth: card.expMonth ?? '',
          expYear: card.expYear ?? '',
          cvv: card.code ?? '',
        }),
      );
    } else if (item.type === 5) {
      const publicKey = item.sshKey?.publicKey ?? '';
      const privateKey = item.sshKey?.privateKey ?? '';
      entries.push(
        withoutAbsent({
          type: 'ssh-key',
          ...common,
          customFields: importCustomFields(fields),
          publicKey,
          privateKey,
          keyType: sshKeyType(publicKey, privateKey),
        }),
      );
    } else {
      const identity = Object.entries(item.identity ?? {}).map(([key, v]) => ({
        key,
        value: typeof v === 'string' ? v : v == null ? '' : String(v),
        hidden: false,
      }));
      entries.push(
        withoutAbsent({ type: 'note', ...common, customFields: importCustomFields([...fields, ...identity]) }),
      );
    }
  }
  const warning = passkeyConversionWarning(stats, 'export');
  if (warning) warnings.push(warning);
  return buildImportResult(entries, 0, warnings);
}
