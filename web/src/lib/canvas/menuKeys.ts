// The keys of an open menu: Escape and Tab close it; the arrows (wrapping at the ends), Home and End
// move the focus among its items.
import { isTabKey } from '../tabKey';

/**
 * Escape closes the menu and gives the focus back to its button (the key goes no further); Tab closes
 * it and lets the focus move on. True when the key was one of them.
 */
export function closedByKey(event: KeyboardEvent, close: (returnFocus: boolean) => void): boolean {
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    close(true);
    return true;
  }
  if (isTabKey(event)) {
    close(false);
    return true;
  }
  return false;
}

/** The index the focus moves to from `at` among `count` items for `key`; null for any other key or an empty menu. */
export function menuStep(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  if (key === 'ArrowDown') return (at + 1) % count;
  if (key === 'ArrowUp') return (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}
