import { useLingui } from '@lingui/react/macro';
import { TagIcon } from '../icons';

/** An entry's tags as buttons; pressing one asks for everything with that tag. */
export function TagChips({ tags, onSelect }: { tags: readonly string[]; onSelect(tag: string): void }) {
  const { t } = useLingui();
  if (tags.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-1.5">
      {tags.map((tag) => (
        <button
          key={tag}
          type="button"
          aria-label={t`Show everything tagged ${tag}`}
          onClick={() => onSelect(tag)}
          className="inline-flex max-w-full items-center gap-1 rounded-full border border-border bg-muted px-2.5 py-0.5 text-xs text-foreground underline-offset-4 hover:underline focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
        >
          <TagIcon className="h-3 w-3 text-muted-foreground" />
          <span className="truncate">{tag}</span>
        </button>
      ))}
    </div>
  );
}
