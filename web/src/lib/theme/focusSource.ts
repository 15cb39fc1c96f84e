// Whether focus last moved by pointer or keyboard, as `data-focus-source` on the root element, so a
// pointer-focused control shows no outline while keyboard focus always does.

const POINTER_EVENTS = ['pointerdown', 'mousedown', 'touchstart'] as const;

export function trackFocusSource(doc: Document = document): () => void {
  const root = doc.documentElement;
  if (!root.hasAttribute('data-focus-source')) root.setAttribute('data-focus-source', 'keyboard');
  const onPointer = () => root.setAttribute('data-focus-source', 'pointer');
  const onKey = () => root.setAttribute('data-focus-source', 'keyboard');
  for (const type of POINTER_EVENTS) doc.addEventListener(type, onPointer, true);
  doc.addEventListener('keydown', onKey, true);
  return () => {
    for (const type of POINTER_EVENTS) doc.removeEventListener(type, onPointer, true);
    doc.removeEventListener('keydown', onKey, true);
  };
}
