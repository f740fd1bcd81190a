/** The letters on a vault's round badge, from its display label. */
export function badgeInitials(label: string): string {
  const pieces = label.split(/\s+/).filter((p) => p !== '');
  if (pieces.length === 0) return 'V';
  const first = (piece: string, n: number) => Array.from(piece).slice(0, n).join('');
  if (pieces.length === 1) return first(pieces[0]!, 2).toUpperCase();
  return (first(pieces[0]!, 1) + first(pieces[1]!, 1)).toUpperCase();
}
