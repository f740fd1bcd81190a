// The custom fields of the detail screen: hidden ones masked until revealed, each copied under its own name, so
// fields that share a name share the check mark.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';
import { maskSecret } from '../../core/entries/masks';
import type { CustomField } from '../../core/vault/entry-schema';
import { FieldRow, type CopyTarget } from '../field-row';

export function CustomFieldsView({ fields, target }: { fields: readonly CustomField[]; target: CopyTarget }) {
  const { t } = useLingui();
  // Reveal flags by position.
  const [shown, setShown] = useState<ReadonlySet<number>>(() => new Set());
  const toggle = (index: number) =>
    setShown((held) => {
      const next = new Set(held);
      if (!next.delete(index)) next.add(index);
      return next;
    });
  return (
    <>
      {fields.map((field, index) => {
        const hidden = field.hidden === true;
        const revealed = shown.has(index);
        return (
          <FieldRow
            key={index}
            label={field.key}
            mono={hidden}
            reveal={
              hidden
                ? { shown: revealed, onToggle: () => toggle(index), showLabel: t`Show value`, hideLabel: t`Hide value` }
                : undefined
            }
            copy={field.value === '' ? undefined : { name: field.key, value: field.value }}
            target={target}
          >
            {hidden && !revealed ? maskSecret(field.value) : field.value === '' ? '-' : field.value}
          </FieldRow>
        );
      })}
    </>
  );
}
