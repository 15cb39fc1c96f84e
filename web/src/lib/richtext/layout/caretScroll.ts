// The scrolling that follows the caret and a drag selection: the least scroll that keeps the
// caret's line (with half a line above and below) and the caret (with a margin each side) in
// view, and the per-frame step while a dragging pointer is outside the view.
import type { Rect } from './brickPlacement';

export interface ScrollView {
  top: number;
  left: number;
  width: number;
  height: number;
  maxTop: number;
  maxLeft: number;
}

/** One axis: the nearest start so that [lo, hi) lies within [start, start + size), clamped to [0, max]. */
function axis(start: number, size: number, lo: number, hi: number, max: number): number {
  let next = start;
  if (hi - lo > size || lo < start) next = lo;
  else if (hi > start + size) next = hi - size;
  return Math.min(Math.max(0, max), Math.max(0, next));
}

/** The scroll position that keeps the caret in view, moved as little as needed. */
export function revealCaret(
  caret: Rect,
  view: ScrollView,
  lineHeight: number,
  side: number,
): { top: number; left: number } {
  const half = lineHeight / 2;
  return {
    top: axis(view.top, view.height, caret.y - half, caret.y + caret.height + half, view.maxTop),
    left: axis(view.left, view.width, caret.x - side, caret.x + caret.width + side, view.maxLeft),
  };
}

/** How far `p` lies outside [lo, hi]: negative before, positive after, 0 inside. */
export const outside = (p: number, lo: number, hi: number): number => (p < lo ? p - lo : p > hi ? p - hi : 0);

/** One frame's scroll for a pointer `d` pixels outside the view on one axis. */
export const dragStep = (d: number): number =>
  d === 0 ? 0 : Math.sign(d) * Math.min(24, Math.max(1, Math.abs(d) / 2));

/** The scroll of one animation frame while a drag selection's pointer is at (x, y). */
export function dragScroll(
  x: number,
  y: number,
  view: { left: number; top: number; right: number; bottom: number },
): { dx: number; dy: number } {
  return { dx: dragStep(outside(x, view.left, view.right)), dy: dragStep(outside(y, view.top, view.bottom)) };
}
