// The custom-field rows of an entry form: name, Visible or Hidden, value. Hidden values are masked until the row
// is revealed; reveal flags belong to the row and go when the form closes.
import { useLingui } from '@lingui/react/macro';
import { useId, useRef, useState } from 'react';
import type { CustomFieldRow, CustomFieldType } from '../../core/entries/custom-fields';
import { Button } from '../Button';
import { CloseIcon, EyeIcon, EyeOffIcon, PlusIcon } from '../icons';
import { ThemedSelect } from '../form/themed-select';
import { inputClassName } from '../TextField';

export interface CustomFieldsEditorProps {
  rows: readonly CustomFieldRow[];
  onChange(rows: CustomFieldRow[]): void;
  /** A message under a row's name field, by row index. */
  errors?: ReadonlyMap<number, string>;
  /** Receives each row's name field, so the form can focus the first faulty one. */
  nameRef?: (index: number) => (el: HTMLInputElement | null) => void;
}

export function CustomFieldsEditor({ rows, onChange, errors, nameRef }: CustomFieldsEditorProps) {
  const { t } = useLingui();
  const headingId = useId();
  // Each row keeps one identity while rows around it come and go, so its reveal flag stays with it.
  const nextId = useRef(0);
  const [ids, setIds] = useState<number[]>(() => rows.map(() => nextId.current++));
  const [revealed, setRevealed] = useState<ReadonlySet<number>>(() => new Set());
  const idOf = (index: number) => ids[index] ?? -1 - index;

  const change = (index: number, patch: Partial<CustomFieldRow>) =>
    onChange(rows.map((row, i) => (i === index ? { ...row, ...patch } : row)));
  // The row "Add field" makes takes the focus (on its name) when it mounts.
  const [added, setAdded] = useState<number | null>(null);
  const add = () => {
    const id = nextId.current++;
    setAdded(id);
    setIds([...rows.map((_, i) => ids[i] ?? nextId.current++), id]);
    onChange([...rows, { key: '', value: '', type: 'text' }]);
  };
  const remove = (index: number) => {
    setIds(rows.flatMap((_, i) => (i === index ? [] : [ids[i] ?? nextId.current++])));
    onChange(rows.filter((_, i) => i !== index));
  };
  const toggle = (id: number) =>
    setRevealed((held) => {
      const next = new Set(held);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <section aria-labelledby={headingId} className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-2">
        <h3 id={headingId} className="text-sm font-medium text-foreground">
          {t`Custom fields`}
        </h3>
        <Button size="sm" onClick={add}>
          <PlusIcon />
          {t`Add field`}
        </Button>
      </div>
      {rows.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          {t`Add custom fields to store additional information like security questions, billing postal codes, account numbers, etc.`}
        </p>
      ) : null}
      {rows.map((row, index) => {
        const id = idOf(index);
        return (
          <CustomFieldRowEditor
            key={id}
            row={row}
            error={errors?.get(index)}
            nameRef={nameRef?.(index)}
            focusOnMount={id === added}
            revealed={revealed.has(id)}
            onToggle={() => toggle(id)}
            onChange={(patch) => change(index, patch)}
            onRemove={() => remove(index)}
          />
        );
      })}
    </section>
  );
}

function CustomFieldRowEditor({
  row,
  error,
  nameRef,
  focusOnMount,
  revealed,
  onToggle,
  onChange,
  onRemove,
}: {
  row: CustomFieldRow;
  error: string | undefined;
  nameRef: ((el: HTMLInputElement | null) => void) | undefined;
  focusOnMount: boolean;
  revealed: boolean;
  onToggle(): void;
  onChange(patch: Partial<CustomFieldRow>): void;
  onRemove(): void;
}) {
  const { t } = useLingui();
  const base = useId();
  const hidden = row.type === 'password';
  const revealLabel = revealed ? t`Hide value` : t`Show value`;
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-border bg-card p-3">
      <div className="flex items-end gap-2">
        <div className="flex min-w-0 flex-1 flex-col gap-1.5">
          <label htmlFor={`${base}-key`} className="text-sm text-foreground">
            {t`Field name`}
          </label>
          <input
            ref={nameRef}
            autoFocus={focusOnMount}
            id={`${base}-key`}
            value={row.key}
            onChange={(e) => onChange({ key: e.target.value })}
            autoComplete="off"
            aria-invalid={error ? true : undefined}
            aria-describedby={error ? `${base}-key-error` : undefined}
            className={inputClassName(error)}
          />
          {error ? (
            <p id={`${base}-key-error`} className="text-xs text-destructive">
              {error}
            </p>
          ) : null}
        </div>
        <div className="flex w-28 shrink-0 flex-col gap-1.5">
          <label htmlFor={`${base}-type`} className="text-sm text-foreground">
            {t`Type`}
          </label>
          <ThemedSelect
            id={`${base}-type`}
            value={row.type}
            onChange={(e) => onChange({ type: e.target.value as CustomFieldType })}
            selectClassName={inputClassName(undefined, 'px-2')}
          >
            <option value="text">{t`Visible`}</option>
            <option value="password">{t`Hidden`}</option>
          </ThemedSelect>
        </div>
        <Button variant="ghost" size="icon" aria-label={t`Remove field`} title={t`Remove field`} onClick={onRemove}>
          <CloseIcon />
        </Button>
      </div>
      <div className="flex flex-col gap-1.5">
        <label htmlFor={`${base}-value`} className="text-sm text-foreground">
          {t`Value`}
        </label>
        <div className="relative">
          <input
            id={`${base}-value`}
            type={hidden && !revealed ? 'password' : 'text'}
            value={row.value}
            onChange={(e) => onChange({ value: e.target.value })}
            autoComplete="off"
            spellCheck={false}
            className={inputClassName(undefined, hidden ? 'pr-10 font-mono' : undefined)}
          />
          {hidden ? (
            <button
              type="button"
              aria-label={revealLabel}
              title={revealLabel}
              onClick={onToggle}
              className="absolute inset-y-0 right-0 flex w-10 items-center justify-center text-muted-foreground hover:text-foreground"
            >
              {revealed ? <EyeOffIcon /> : <EyeIcon />}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
