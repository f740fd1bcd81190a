// The record behind a store-review prompt. The desktop has no store page, so nothing here counts sessions or asks;
// the record is only kept in shape.

export interface ReviewNudge {
  installedAt: number;
  sessions: number;
  asks: number;
  lastAskedAt?: number;
  rated: boolean;
}

export function freshReviewNudge(now: number): ReviewNudge {
  return { installedAt: now, sessions: 0, asks: 0, rated: false };
}

const count = (v: unknown) => (typeof v === 'number' && v >= 0 ? Math.floor(v) : 0);

export function normalizeReviewNudge(value: unknown, now: number): ReviewNudge {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return freshReviewNudge(now);
  const v = value as Record<string, unknown>;
  const out: ReviewNudge = {
    installedAt: typeof v.installedAt === 'number' && v.installedAt > 0 ? Math.min(v.installedAt, now) : now,
    sessions: count(v.sessions),
    asks: count(v.asks),
    rated: v.rated === true,
  };
  if (typeof v.lastAskedAt === 'number') out.lastAskedAt = v.lastAskedAt;
  return out;
}
