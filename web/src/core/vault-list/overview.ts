import type { VaultListRow } from './rows';

export interface OverviewCounts {
  total: number;
  atRisk: number;
  strong: number;
}

/** Counts over the unarchived rows; "strong" is a login not known to be leaked, no strength estimate involved. */
export function overviewCounts(rows: readonly VaultListRow[]): OverviewCounts {
  const counts = { total: 0, atRisk: 0, strong: 0 };
  for (const row of rows) {
    if (row.archived) continue;
    counts.total++;
    if (row.leaked) counts.atRisk++;
    else if (row.type === 'login') counts.strong++;
  }
  return counts;
}
