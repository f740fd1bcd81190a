import { describe, expect, it } from 'vitest';
import {
  customFieldCopyItems,
  customFieldRows,
  customFieldSearchText,
  customFieldsFromRows,
  type CustomFieldRow,
} from './custom-fields';

describe('custom fields', () => {
  it('gives rows typed by the hidden flag', () => {
    expect(
      customFieldRows([
        { key: 'PIN', value: '1234', hidden: true },
        { key: 'Branch', value: 'North', hidden: false },
        { key: 'Note', value: '' },
      ]),
    ).toEqual([
      { key: 'PIN', value: '1234', type: 'password' },
      { key: 'Branch', value: 'North', type: 'text' },
      { key: 'Note', value: '', type: 'text' },
    ]);
    expect(customFieldRows(undefined)).toEqual([]);
  });

  it.each<[string, CustomFieldRow[], unknown]>([
    [
      'trims names, keeps values as typed, marks only hidden rows',
      [
        { key: '  PIN ', value: ' 12 34 ', type: 'password' },
        { key: 'Branch', value: 'North', type: 'text' },
      ],
      [
        { key: 'PIN', value: ' 12 34 ', hidden: true },
        { key: 'Branch', value: 'North' },
      ],
    ],
    [
      'drops a row without a name, value and all',
      [
        { key: '   ', value: 'orphan', type: 'text' },
        { key: 'Kept', value: '', type: 'text' },
      ],
      [{ key: 'Kept', value: '' }],
    ],
    ['gives nothing when no row is left', [{ key: '', value: 'x', type: 'password' }], undefined],
    ['gives nothing for no rows', [], undefined],
  ])('into the entry: %s', (_case, rows, fields) => {
    expect(customFieldsFromRows(rows)).toEqual(fields);
  });

  it('offers a copy item only for fields with a value', () => {
    expect(
      customFieldCopyItems([
        { key: 'PIN', value: '1234', hidden: true },
        { key: 'Empty', value: '' },
        { key: 'PIN', value: '9999' },
      ]),
    ).toEqual([
      { label: 'PIN', value: '1234' },
      { label: 'PIN', value: '9999' },
    ]);
  });

  it('searches names and values, hidden ones included', () => {
    expect(
      customFieldSearchText([
        { key: 'PIN', value: '1234', hidden: true },
        { key: 'Branch', value: 'North' },
      ]),
    ).toBe('PIN 1234 Branch North');
    expect(customFieldSearchText(undefined)).toBe('');
  });
});
