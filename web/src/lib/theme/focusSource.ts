// Whether focus last moved by pointer or keyboard, as `data-focus-source` on the root element, so a
// pointer-focused control shows no outline while keyboard focus always does.
//
// The outline rule reads a mark on the focused element itself (`data-pointer-focus`), not the root's
// attribute: a rule keyed on an attribute of the root makes every switch between pointer and keyboard
// restyle the whole document, which in a grid of twelve thousand cells costs a frame several times
// over on the first key after a click.

const POINTER_EVENTS = ['pointerdown', 'mousedown', 'touchstart'] as const;
export const POINTER_FOCUS_MARK = 'data-pointer-focus';

export function trackFocusSource(doc: Document = document): () => void {
  const root = doc.documentElement;
  if (!root.hasAttribute('data-focus-source')) root.setAttribute('data-focus-source', 'keyboard');
  let marked: Element | null = null;
  const mark = (el: Element | null) => {
    if (el === marked) return;
    marked?.removeAttribute(POINTER_FOCUS_MARK);
    marked = el;
    el?.setAttribute(POINTER_FOCUS_MARK, '');
  };
  const focused = () => {
    const el = doc.activeElement ?? null;
    return el === doc.body || el === root ? null : el;
  };
  const byPointer = () => root.getAttribute('data-focus-source') === 'pointer';
  const onPointer = () => {
    root.setAttribute('data-focus-source', 'pointer');
    mark(focused());
  };
  const onKey = () => {
    root.setAttribute('data-focus-source', 'keyboard');
    mark(null);
  };
  const onFocus = (e: Event) => mark(byPointer() ? ((e.target as Element | null) ?? null) : null);
  for (const type of POINTER_EVENTS) doc.addEventListener(type, onPointer, true);
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('focusin', onFocus, true);
  return () => {
    for (const type of POINTER_EVENTS) doc.removeEventListener(type, onPointer, true);
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('focusin', onFocus, true);
    mark(null);
  };
}
