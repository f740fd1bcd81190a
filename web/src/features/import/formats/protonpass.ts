// Proton Pass's unencrypted export: a zip archive whose "data.json" member maps vaults to their items.
import { t } from '@lingui/core/macro';
import { z } from 'zod';
import { normalizeTags, type PlainEntry } from '../../../core/vault/entry-schema';
import { detectCardBrand } from '../../../core/cards/card-brand';
import { withoutAbsent } from './csv-importers';
import { buildImportResult, importCustomFields, type ImportResult, type ImportedField } from './result';
import { readZipJson } from './zip';

const text = z.string().nullish();
const itemSchema = z
  .object({
    state: z.number().nullish(),
    aliasEmail: text,
    data: z
      .object({
        type: z.string(),
        metadata: z.object({ name: text, note: text }).loose().nullish(),
        extraFields: z
          .array(z.object({ fieldName: text, type: text, data: z.object({ content: text }).loose().nullish() }).loose())
          .nullish(),
        content: z.record(z.string(), z.unknown()).nullish(),
      })
      .loose(),
  })
  .loose();
const exportSchema = z
  .object({ vaults: z.record(z.string(), z.object({ name: text, items: z.array(itemSchema) }).loose()) })
  .loose();

type Item = z.infer<typeof itemSchema>;

const str = (v: unknown) => (typeof v === 'string' ? v : '');

function toEntry(item: Item, tags: string[] | undefined, warnings: string[]): PlainEntry {
  const data = item.data;
  const name = data.metadata?.name ?? '';
  const notes = data.metadata?.note || undefined;
  const content = data.content ?? {};
  const extra: (ImportedField & { type: string })[] = (data.extraFields ?? []).map((f) => ({
    key: f.fieldName ?? '',
    value: f.data?.content ?? '',
    hidden: f.type === 'hidden',
    type: f.type ?? '',
  }));
  const fallbackOtp = extra.find((f) => f.type === 'totp')?.value ?? '';
  const common = { name, notes, tags };
  switch (data.type) {
    case 'login':
    case 'alias': {
      if (Array.isArray(content.passkeys) && content.passkeys.length)
        warnings.push(t`"${name}" has a passkey, which can't be imported yet.`);
      const username =
        str(content.itemUsername) || str(content.username) || str(content.itemEmail) || (item.aliasEmail ?? '');
      const email = str(content.itemEmail);
      const totp = str(content.totpUri) || fallbackOtp;
      const fields: ImportedField[] = [
        ...(email && email !== username ? [{ key: 'email', value: email, hidden: false }] : []),
        ...extra.filter((f) => !totp || f.value !== totp),
      ];
      return withoutAbsent({
        type: 'login',
        ...common,
        urls: (Array.isArray(content.urls) ? content.urls : []).map(str).filter((u) => u !== ''),
        username,
        password: str(content.password),
        totp: totp || undefined,
        customFields: importCustomFields(fields),
      });
    }
    case 'creditCard': {
      const number = str(content.number);
      const expiry = str(content.expirationDate);
      let expMonth: string;
      let expYear: string;
      if (expiry.includes('-')) {
        const [year = '', month = ''] = expiry.split('-');
        expMonth = month === '' ? '' : String(Number(month));
        expYear = year;
      } else {
        expMonth = expiry.length >= 2 ? String(Number(expiry.slice(0, 2))) : '';
        expYear = expiry.slice(2);
      }
      const pin = str(content.pin);
      return withoutAbsent({
        type: 'card',
        ...common,
        cardholderName: str(content.cardholderName),
        number,
        brand: detectCardBrand(number),
        expMonth,
        expYear,
        cvv: str(content.verificationNumber),
        customFields: importCustomFields([...(pin ? [{ key: 'PIN', value: pin, hidden: true }] : []), ...extra]),
      });
    }
    case 'note':
      return withoutAbsent({ type: 'note', ...common, customFields: importCustomFields(extra) });
    default: {
      const props = Object.entries(content).map(([key, v]) => ({ key, value: str(v), hidden: false }));
      return withoutAbsent({ type: 'note', ...common, customFields: importCustomFields([...props, ...extra]) });
    }
  }
}

export async function importProtonPass(bytes: Uint8Array | string): Promise<ImportResult> {
  const doc = await readZipJson(
    bytes,
    (names) => names.find((n) => n.endsWith('data.json')),
    exportSchema,
    t`Couldn't read this Proton Pass file. It may be corrupt.`,
    t`This doesn't look like a Proton Pass export.`,
  );
  const warnings: string[] = [];
  const entries: PlainEntry[] = [];
  for (const vault of Object.values(doc.vaults)) {
    const tags = normalizeTags([vault.name ?? '']);
    for (const item of vault.items) if (item.state !== 2) entries.push(toEntry(item, tags, warnings));
  }
  return buildImportResult(entries, 0, warnings);
}
