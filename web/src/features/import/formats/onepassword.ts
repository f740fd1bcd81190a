// 1Password's .1pux export: a zip archive whose "export.data" member lists accounts, vaults and items.
import { t } from '@lingui/core/macro';
import { z } from 'zod';
import { sshKeyType } from '../../../core/ssh/key-type';
import { normalizeTags, type PlainEntry } from '../../../core/vault/entry-schema';
import { detectCardBrand } from '../../../core/cards/card-brand';
import { withoutAbsent } from './csv-importers';
import { buildImportResult, importCustomFields, type ImportResult } from './result';
import { readZipJson } from './zip';

const text = z.string().nullish();
const fieldSchema = z
  .object({
    id: text,
    title: text,
    value: z.record(z.string(), z.unknown()).nullish(),
  })
  .loose();
const itemSchema = z
  .object({
    categoryUuid: z.string(),
    overview: z
      .object({
        title: text,
        url: text,
        urls: z.array(z.object({ url: text }).loose()).nullish(),
        tags: z.array(z.string()).nullish(),
      })
      .loose()
      .nullish(),
    details: z
      .object({
        notesPlain: text,
        password: text,
        loginFields: z.array(z.object({ designation: text, value: text }).loose()).nullish(),
        sections: z.array(z.object({ fields: z.array(fieldSchema).nullish() }).loose()).nullish(),
      })
      .loose()
      .nullish(),
  })
  .loose();
const exportSchema = z
  .object({
    accounts: z.array(z.object({ vaults: z.array(z.object({ items: z.array(itemSchema) }).loose()) }).loose()),
  })
  .loose();

type Item = z.infer<typeof itemSchema>;

interface SectionField {
  id: string;
  title: string;
  text: string;
  hidden: boolean;
  otp: boolean;
}

function sectionField(f: z.infer<typeof fieldSchema>): SectionField {
  const v = f.value ?? {};
  const has = (k: string) => v[k] !== undefined && v[k] !== null;
  const asText = (x: unknown) => (typeof x === 'string' ? x : typeof x === 'number' ? String(x) : '');
  let text = '';
  let hidden = false;
  let otp = false;
  if (has('totp')) [text, otp] = [asText(v.totp), true];
  else if (has('concealed')) [text, hidden] = [asText(v.concealed), true];
  else {
    const kind = ['string', 'creditCardNumber', 'monthYear', 'url', 'phone', 'date'].find(has);
    if (kind) text = asText(v[kind]);
    else if (typeof v.email === 'string') text = v.email;
    else if (v.email && typeof v.email === 'object') text = asText((v.email as Record<string, unknown>).email_address);
  }
  return { id: f.id ?? '', title: f.title || f.id || 'Field', text, hidden, otp };
}

const PEM_PRIVATE = /-----BEGIN [A-Z ]*PRIVATE KEY-----/;

function toEntry(item: Item): PlainEntry {
  const overview = item.overview ?? {};
  const details = item.details ?? {};
  const fields = (details.sections ?? []).flatMap((s) => (s.fields ?? []).map(sectionField));
  const asCustom = (list: SectionField[]) =>
    importCustomFields(list.map((f) => ({ key: f.title, value: f.text, hidden: f.hidden })));
  const common = {
    name: overview.title ?? '',
    notes: details.notesPlain || undefined,
    tags: normalizeTags(overview.tags ?? []),
  };
  switch (item.categoryUuid) {
    case '001':
    case '005': {
      const loginValue = (d: string) => details.loginFields?.find((f) => f.designation === d)?.value ?? undefined;
      const urls: string[] = [];
      for (const u of [overview.url, ...(overview.urls ?? []).map((x) => x.url)])
        if (u && !urls.includes(u)) urls.push(u);
      const otp = fields.find((f) => f.otp);
      return withoutAbsent({
        type: 'login',
        ...common,
        urls,
        username: loginValue('username') ?? '',
        password: loginValue('password') ?? details.password ?? '',
        totp: otp?.text || undefined,
        customFields: asCustom(fields.filter((f) => f !== otp)),
      });
    }
    case '002': {
      const byId = (id: string) => fields.find((f) => f.id === id)?.text ?? '';
      const expiry = Number(byId('expiry'));
      const number = byId('ccnum');
      return withoutAbsent({
        type: 'card',
        ...common,
        cardholderName: byId('cardholder'),
        number,
        brand: detectCardBrand(number),
        expMonth: expiry > 0 ? String(expiry % 100) : '',
        expYear: expiry > 0 ? String(Math.floor(expiry / 100)) : '',
        cvv: byId('cvv'),
        customFields: asCustom(fields.filter((f) => !['ccnum', 'cardholder', 'cvv', 'expiry', 'type'].includes(f.id))),
      });
    }
    case '114': {
      const priv = fields.find((f) => PEM_PRIVATE.test(f.text));
      const pub = fields.find((f) => /^(ssh-|ecdsa-|sk-)/.test(f.text.trim()));
      if (priv || pub) {
        const publicKey = pub?.text ?? '';
        const privateKey = priv?.text ?? '';
        return withoutAbsent({
          type: 'ssh-key',
          ...common,
          publicKey,
          privateKey,
          keyType: sshKeyType(publicKey, privateKey),
          customFields: asCustom(fields.filter((f) => f !== priv && f !== pub)),
        });
      }
      return withoutAbsent({ type: 'note', ...common, customFields: asCustom(fields) });
    }
    default:
      return withoutAbsent({ type: 'note', ...common, customFields: asCustom(fields) });
  }
}

export async function importOnePassword(bytes: Uint8Array | string): Promise<ImportResult> {
  const doc = await readZipJson(
    bytes,
    (names) => names.find((n) => n === 'export.data') ?? names.find((n) => n.endsWith('export.data')),
    exportSchema,
    t`Couldn't read this .1pux file. It may be corrupt.`,
    t`This doesn't look like a 1Password .1pux export.`,
  );
  const entries = doc.accounts.flatMap((a) => a.vaults.flatMap((v) => v.items.map(toEntry)));
  return buildImportResult(entries, 0, []);
}
