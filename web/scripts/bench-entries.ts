// The bench's vault: 10,000 entries (or CORVANE_BENCH_ENTRIES) of every type, with tags, custom fields and use times
// spread over them.
import type { VaultEntry } from '../src/core/vault/entry-schema';

export const BENCH_ENTRIES = Number(process.env.CORVANE_BENCH_ENTRIES ?? 10_000);
const WORDS = ['mail', 'bank', 'shop', 'cloud', 'forum', 'news', 'work', 'home', 'travel', 'games'];

export function benchEntry(i: number): VaultEntry {
  const word = WORDS[i % WORDS.length]!;
  const name = `${word[0]!.toUpperCase()}${word.slice(1)} ${i} ${(i * 7919) % 10_007}`;
  const times = { createdAt: 1_600_000_000_000 + i * 1000, updatedAt: 1_700_000_000_000 - i * 1000 };
  const tags = i % 3 === 0 ? [word, `team-${i % 17}`] : [];
  if (i % 10 === 1)
    return { id: `n${i}`, type: 'note', name, notes: `Notes about ${word} number ${i}`, tags, ...times };
  if (i % 20 === 2)
    return {
      id: `c${i}`,
      type: 'card',
      name,
      cardholderName: 'Ann Example',
      number: `4111111111${String(100_000 + i)}`,
      expMonth: '01',
      expYear: '30',
      cvv: '123',
      tags,
      ...times,
    };
  return {
    id: `l${i}`,
    type: 'login',
    name,
    urls: [`https://${word}-${i}.example.com/login`],
    username: `user${i}@example.com`,
    password: `secret-${i}`,
    tags,
    ...(i % 4 === 0 ? { lastUsedAt: 1_750_000_000_000 - i } : {}),
    ...(i % 9 === 0 ? { customFields: [{ key: 'PIN', value: String(i), hidden: true }] } : {}),
    ...times,
  };
}
