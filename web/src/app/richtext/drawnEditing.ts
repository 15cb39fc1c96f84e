// What a rich-text canvas does with its drawn text besides drawing it: the content point under a
// client point, the least scroll that shows the caret, the link under a placement (to open it or to
// show it hovered), and a selection made by the pointer.
import type { Node as PMNode } from 'prosemirror-model';
import { TextSelection, type EditorState } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import { linkRangeAt } from '../../lib/richtext/editing';
import { revealCaret } from '../../lib/richtext/layout/caretScroll';
import type { DrawnGeometry } from '../../lib/richtext/layout/geometry';
import type { Placement } from '../../lib/richtext/layout/brickPlacement';
import { textContainerSchema as schema } from '../../lib/richtext/schema';
import { localPoint } from '../../lib/canvas/pageZoom';

/** The caret keeps this many pixels clear on each side. */
const CARET_SIDE = 2;

/** Client pixels to the content coordinates of text drawn in `box` and scrolled by `scroller`. */
export function contentPoint(
  box: HTMLElement,
  scroller: HTMLElement,
  clientX: number,
  clientY: number,
): { x: number; y: number } {
  const p = localPoint(box, clientX, clientY);
  return { x: p.x + scroller.scrollLeft, y: p.y + scroller.scrollTop };
}

/** Scrolls `scroller` as little as needed to show the caret at `head`; `inset` is the text's margin inside it. */
export function keepCaretInView(scroller: HTMLElement, g: DrawnGeometry, head: number, inset: number): void {
  const at = revealCaret(
    g.caret(head),
    {
      top: scroller.scrollTop,
      left: scroller.scrollLeft,
      width: Math.max(0, scroller.clientWidth - 2 * inset),
      height: Math.max(0, scroller.clientHeight - 2 * inset),
      maxTop: scroller.scrollHeight - scroller.clientHeight,
      maxLeft: scroller.scrollWidth - scroller.clientWidth,
    },
    g.lineHeight,
    CARET_SIDE,
  );
  if (at.top !== scroller.scrollTop) scroller.scrollTop = at.top;
  if (at.left !== scroller.scrollLeft) scroller.scrollLeft = at.left;
}

export type PlacedLink =
  | { kind: 'notebook'; node: PMNode; from: number; to: number }
  | { kind: 'link'; href: string; from: number; to: number };

/** The link a placement belongs to, with its whole extent (the run carrying the same address). */
export function placedLink(state: EditorState, p: Placement | null): PlacedLink | null {
  if (p === null) return null;
  if (p.atom && p.style.notebookLink) {
    const node = state.doc.nodeAt(p.from);
    return node && node.type === schema.nodes.notebook_link ? { kind: 'notebook', node, from: p.from, to: p.to } : null;
  }
  if (p.style.link === null) return null;
  const range = linkRangeAt(state, Math.min(p.to, p.from + 1));
  return { kind: 'link', href: p.style.link, from: range?.from ?? p.from, to: range?.to ?? p.to };
}

/** Selects anchor..head in the view (focusing it); false when nothing changed. */
export function selectFromPointer(view: EditorView, anchor: number, head: number): boolean {
  if (!view.hasFocus()) view.focus();
  const cur = view.state.selection;
  if (cur.anchor === anchor && cur.head === head) return false;
  try {
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, anchor, head)));
    return true;
  } catch {
    // A position outside text is left alone.
    return false;
  }
}
