// The list's view as kept in the address: each key read with its default, so a missing or unknown value never fails.
export const ENTRY_TYPES = ['login', 'card', 'note', 'ssh-key'] as const;
export const TYPE_FILTERS = ['all', ...ENTRY_TYPES] as const;
export const VAULT_SORTS = ['name-asc', 'name-desc', 'recent-used', 'recent-added', 'recent-updated'] as const;

export type TypeFilter = (typeof TYPE_FILTERS)[number];
export type VaultSort = (typeof VAULT_SORTS)[number];

export interface VaultListParams {
  q: string;
  type: TypeFilter;
  sort: VaultSort;
  archived: boolean;
}

const oneOf = <T extends string>(list: readonly T[], value: unknown, fallback: T): T =>
  typeof value === 'string' && (list as readonly string[]).includes(value) ? (value as T) : fallback;

export function readVaultListParams(search: Readonly<Record<string, unknown>>): VaultListParams {
  return {
    q: typeof search.q === 'string' ? search.q : '',
    type: oneOf(TYPE_FILTERS, search.type, 'all'),
    sort: oneOf(VAULT_SORTS, search.sort, 'name-asc'),
    archived: search.archived === true,
  };
}
