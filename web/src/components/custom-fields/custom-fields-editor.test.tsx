import { cleanup, fireEvent, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { customFieldsFromRows, type CustomFieldRow } from '../../core/entries/custom-fields';
import { renderInLocale } from '../../i18n/testing';
import { CustomFieldsEditor } from './custom-fields-editor';

afterEach(cleanup);

let latest: CustomFieldRow[] = [];

function Form({ initial }: { initial: CustomFieldRow[] }) {
  const [rows, setRows] = useState(initial);
  latest = rows;
  return (
    <CustomFieldsEditor
      rows={rows}
      onChange={(next) => {
        latest = next;
        setRows(next);
      }}
    />
  );
}

const values = () => screen.getAllByLabelText('Value') as HTMLInputElement[];

describe('CustomFieldsEditor', () => {
  it('starts empty with its hint and adds visible rows', async () => {
    await renderInLocale(<Form initial={[]} />);
    expect(screen.getByRole('heading', { name: 'Custom fields' })).toBeTruthy();
    expect(screen.getByText(/^Add custom fields to store additional information/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add field' }));
    expect(screen.queryByText(/^Add custom fields to store/)).toBeNull();
    expect(latest).toEqual([{ key: '', value: '', type: 'text' }]);
    expect(values()[0]!.type).toBe('text');
    expect(screen.queryByRole('button', { name: 'Show value' })).toBeNull();
  });

  it('masks a Hidden value until its row is shown; the flag stays with its row when another goes', async () => {
    await renderInLocale(
      <Form
        initial={[
          { key: 'Question', value: 'Blue', type: 'text' },
          { key: 'PIN', value: '1234', type: 'password' },
        ]}
      />,
    );
    expect(values().map((v) => v.type)).toEqual(['text', 'password']);
    fireEvent.click(screen.getByRole('button', { name: 'Show value' }));
    expect(values()[1]!.type).toBe('text');
    expect(screen.getByRole('button', { name: 'Hide value' })).toBeTruthy();

    fireEvent.click(screen.getAllByRole('button', { name: 'Remove field' })[0]!);
    expect(latest).toEqual([{ key: 'PIN', value: '1234', type: 'password' }]);
    expect(values()[0]!.type).toBe('text');

    // A newly hidden row starts masked.
    fireEvent.click(screen.getByRole('button', { name: 'Add field' }));
    fireEvent.change(screen.getAllByLabelText('Field name')[1]!, { target: { value: ' Answer ' } });
    fireEvent.change(screen.getAllByLabelText('Type')[1]!, { target: { value: 'password' } });
    fireEvent.change(values()[1]!, { target: { value: 'secret' } });
    expect(values()[1]!.type).toBe('password');
    expect(customFieldsFromRows(latest)).toEqual([
      { key: 'PIN', value: '1234', hidden: true },
      { key: 'Answer', value: 'secret', hidden: true },
    ]);
  });
});
