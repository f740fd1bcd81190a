// The form's custom-field rows: name, visible or hidden, value; a row with a value needs a name.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';
import { Button } from '../../components/Button';
import { OutlinedSelect } from '../../components/form/outlined-select';
import { OutlinedTextField } from '../../components/form/outlined-text-field';
import { PlusIcon, TrashIcon } from '../../components/form-icons';
import { EyeIcon, EyeOffIcon } from '../../components/icons';
import type { CustomFieldRow } from '../../core/entries/custom-fields';

/** Indexes of rows that hold a value but no name: saving would otherwise drop the value, which may be a secret. */
export function unnamedCustomFieldRows(rows: readonly CustomFieldRow[]): number[] {
  return rows.flatMap((row, i) => (row.key.trim() === '' && row.value !== '' ? [i] : []));
}

export function FormCustomFields({
  rows,
  errors,
  onChange,
  fieldRef,
}: {
  rows: CustomFieldRow[];
  errors: ReadonlyMap<number, string>;
  onChange: (rows: CustomFieldRow[]) => void;
  fieldRef: (index: number) => (el: HTMLInputElement | null) => void;
}) {
  const { t } = useLingui();
  const [revealed, setRevealed] = useState<ReadonlySet<number>>(new Set());
  const change = (i: number, patch: Partial<CustomFieldRow>) =>
    onChange(rows.map((row, j) => (j === i ? { ...row, ...patch } : row)));
  return (
    <section className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-medium text-foreground">{t`Custom fields`}</h3>
        <Button size="sm" variant="ghost" onClick={() => onChange([...rows, { key: '', value: '', type: 'text' }])}>
          <PlusIcon />
          {t`Add field`}
        </Button>
      </div>
      {rows.length === 0 ? (
        <p className="text-xs text-muted-foreground">
          {t`Add custom fields to store additional information like security questions, billing postal codes, account numbers, etc.`}
        </p>
      ) : null}
      {rows.map((row, i) => {
        const hidden = row.type === 'password';
        const shown = revealed.has(i);
        return (
          <div key={i} className="flex flex-col gap-2 rounded-lg border border-border/50 p-3">
            <div className="flex items-start gap-2">
              <OutlinedTextField
                ref={fieldRef(i)}
                className="flex-1"
                size="sm"
                label={t`Field name`}
                value={row.key}
                error={errors.get(i)}
                autoComplete="off"
                onChange={(e) => change(i, { key: e.currentTarget.value })}
              />
              <OutlinedSelect
                label={t`Type`}
                value={row.type}
                className="w-32"
                onChange={(e) => change(i, { type: e.currentTarget.value === 'password' ? 'password' : 'text' })}
              >
                <option value="text">{t`Visible`}</option>
                <option value="password">{t`Hidden`}</option>
              </OutlinedSelect>
              <Button
                size="icon"
                variant="ghost"
                aria-label={t`Remove field`}
                title={t`Remove field`}
                onClick={() => onChange(rows.filter((_, j) => j !== i))}
              >
                <TrashIcon />
              </Button>
            </div>
            <OutlinedTextField
              size="sm"
              label={t`Value`}
              value={row.value}
              type={hidden && !shown ? 'password' : 'text'}
              autoComplete="off"
              onChange={(e) => change(i, { value: e.currentTarget.value })}
              endAdornment={
                hidden ? (
                  <button
                    type="button"
                    aria-label={shown ? t`Hide value` : t`Show value`}
                    onClick={() =>
                      setRevealed((held) => {
                        const next = new Set(held);
                        if (shown) next.delete(i);
                        else next.add(i);
                        return next;
                      })
                    }
                    className="text-muted-foreground hover:text-foreground"
                  >
                    {shown ? <EyeOffIcon /> : <EyeIcon />}
                  </button>
                ) : undefined
              }
            />
          </div>
        );
      })}
    </section>
  );
}
