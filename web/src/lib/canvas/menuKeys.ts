// The keys that move the focus among a menu's items: the arrows (wrapping at the ends), Home and End.

/** The index the focus moves to from `at` among `count` items for `key`; null for any other key or an empty menu. */
export function menuStep(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  if (key === 'ArrowDown') return (at + 1) % count;
  if (key === 'ArrowUp') return (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}
