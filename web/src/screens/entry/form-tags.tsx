// The form's tag box: chips with remove buttons and an input that adds a tag on Enter, comma or leaving it.
import { useLingui } from '@lingui/react/macro';
import { useId, useState } from 'react';
import { CloseIcon } from '../../components/icons';
import { normalizeTags, tagKey } from '../../core/vault';

const MAX_SUGGESTIONS = 8;

export function FormTags({
  tags,
  suggestions,
  onChange,
}: {
  tags: string[];
  suggestions: readonly string[];
  onChange: (tags: string[]) => void;
}) {
  const { t } = useLingui();
  const [text, setText] = useState('');
  const inputId = useId();
  const add = (typed: string) => {
    if (typed.trim() === '') return;
    onChange(normalizeTags([...tags, typed]) ?? []);
    setText('');
  };
  const held = new Set(tags.map(tagKey));
  const prefix = text.trim().toLocaleLowerCase();
  const offered =
    text === ''
      ? []
      : suggestions.filter((s) => !held.has(tagKey(s)) && tagKey(s).startsWith(prefix)).slice(0, MAX_SUGGESTIONS);
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-medium text-foreground">{t`Tags`}</h3>
      <div className="flex flex-wrap items-center gap-1.5 rounded-lg border border-border/50 p-2">
        {tags.map((tag, i) => (
          <span key={tag} className="inline-flex items-center gap-1 rounded-full bg-muted px-2 py-0.5 text-xs">
            {tag}
            <button
              type="button"
              tabIndex={-1}
              aria-label={t`Remove tag ${tag}`}
              onClick={() => onChange(tags.filter((_, j) => j !== i))}
              className="text-muted-foreground hover:text-foreground"
            >
              <CloseIcon className="h-3 w-3" />
            </button>
          </span>
        ))}
        <input
          id={inputId}
          aria-label={t`Add a tag`}
          value={text}
          autoComplete="off"
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ',') {
              e.preventDefault();
              add(text);
            } else if (e.key === 'Backspace' && text === '' && tags.length) {
              onChange(tags.slice(0, -1));
            }
          }}
          onBlur={() => add(text)}
          className="min-w-24 flex-1 bg-transparent text-sm text-foreground outline-none"
        />
      </div>
      {offered.length ? (
        <div role="group" aria-label={t`Existing tags`} className="flex flex-wrap gap-1.5">
          {offered.map((s) => (
            <button
              key={s}
              type="button"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => add(s)}
              className="rounded-full border border-border px-2 py-0.5 text-xs text-muted-foreground hover:text-foreground"
            >
              {s}
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}
