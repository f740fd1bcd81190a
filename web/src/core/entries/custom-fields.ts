// Custom fields between the stored entry, the form's rows, the list's copy items and the list's search text.
import type { CustomField } from '../vault/entry-schema';

export type CustomFieldType = 'text' | 'password';

export interface CustomFieldRow {
  key: string;
  value: string;
  type: CustomFieldType;
}

export function customFieldRows(fields: readonly CustomField[] | undefined): CustomFieldRow[] {
  return (fields ?? []).map((f) => ({ key: f.key, value: f.value, type: f.hidden === true ? 'password' : 'text' }));
}

/** The entry's `customFields`: rows without a name are dropped with their values; none left means absent. */
export function customFieldsFromRows(rows: readonly CustomFieldRow[]): CustomField[] | undefined {
  const fields: CustomField[] = [];
  for (const row of rows) {
    const key = row.key.trim();
    if (key === '') continue;
    fields.push(row.type === 'password' ? { key, value: row.value, hidden: true } : { key, value: row.value });
  }
  return fields.length ? fields : undefined;
}

/** Indexes of rows that hold a value but no name: saving would otherwise drop the value, which may be a secret. */
export function unnamedCustomFieldRows(rows: readonly CustomFieldRow[]): number[] {
  return rows.flatMap((row, i) => (row.key.trim() === '' && row.value !== '' ? [i] : []));
}

export interface CustomFieldCopyItem {
  label: string;
  value: string;
}

/** One copy item per field with a value, labelled with the field's name. */
export function customFieldCopyItems(fields: readonly CustomField[] | undefined): CustomFieldCopyItem[] {
  return (fields ?? []).filter((f) => f.value !== '').map((f) => ({ label: f.key, value: f.value }));
}

/** Name and value of every field, hidden ones included, for the list's search. */
export function customFieldSearchText(fields: readonly CustomField[] | undefined): string {
  return (fields ?? []).map((f) => `${f.key} ${f.value}`).join(' ');
}
