// The keys of a tag combo box (the inspector's tag input and the search builder's tag filter): the
// arrows move the highlight through the shown suggestions, Enter takes the highlighted one, Escape
// closes the list. What Enter and Escape do when there is nothing to take or close is the box's own.

export interface ComboState {
  open: boolean;
  /** The highlighted suggestion, -1 for none. */
  highlighted: number;
}

export type ComboKey =
  /** The arrows: the list's new state; the key is the box's. */
  | { kind: 'move'; state: ComboState }
  /** Enter on a highlighted suggestion that is shown. */
  | { kind: 'choose'; index: number }
  /** Enter with no suggestion highlighted. */
  | { kind: 'enter' }
  /** Escape while the list is shown: it closes. */
  | { kind: 'close'; state: ComboState }
  /** Escape while the list is closed. */
  | { kind: 'escape' };

/** What a key means for a box with `count` suggestions; null for a key the box does not take. */
export function comboKey(key: string, state: ComboState, count: number): ComboKey | null {
  const shown = state.open && count > 0;
  switch (key) {
    case 'ArrowDown':
      if (count === 0) return { kind: 'move', state };
      return { kind: 'move', state: { open: true, highlighted: Math.min(state.highlighted + 1, count - 1) } };
    case 'ArrowUp':
      if (count === 0) return { kind: 'move', state };
      return { kind: 'move', state: { open: state.open, highlighted: Math.max(state.highlighted - 1, -1) } };
    case 'Enter':
      return shown && state.highlighted >= 0 && state.highlighted < count
        ? { kind: 'choose', index: state.highlighted }
        : { kind: 'enter' };
    case 'Escape':
      return shown ? { kind: 'close', state: { open: false, highlighted: -1 } } : { kind: 'escape' };
    default:
      return null;
  }
}
