// Pointer input over a rich-text canvas's drawn text: a press inside the selected canvas places
// the caret and starts a drag selection (scrolling while the pointer is outside the view), a
// double-click selects a word, a Mod-press opens the link under it, and plain movement tracks the
// link under the pointer. Presses on the frame's edges and on an unselected canvas stay the frame's.
import { zoneAt } from '../../lib/canvas/frameGeometry';
import { localPoint } from '../../lib/canvas/pageZoom';
import { dragScroll } from '../../lib/richtext/layout/caretScroll';
import type { Placement } from '../../lib/richtext/layout/brickPlacement';
import { isOpenModifier } from '../../lib/links/openLink';

export interface ClientBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface DrawnPointerHooks {
  frame(): HTMLElement | null;
  /** Presses inside the canvas are the text's (the canvas is selected, not in a move mode). */
  takesPresses(): boolean;
  writable(): boolean;
  /** Client pixels to content coordinates. */
  toContent(clientX: number, clientY: number): { x: number; y: number } | null;
  /** The visible part of the text, in client pixels. */
  viewBox(): ClientBox | null;
  hit(x: number, y: number): number | null;
  placementAt(x: number, y: number): Placement | null;
  /** Selects anchor..head and keeps the focus in the editor. */
  select(anchor: number, head: number): void;
  selectWord(pos: number): void;
  /** A Mod-press on a placement: true when it was a link that was opened or followed. */
  open(p: Placement): boolean;
  /** The placement under a hovering pointer (null when it left). */
  hover(p: Placement | null): void;
  scrollBy(dx: number, dy: number): void;
}

export function attachDrawnPointer(surface: HTMLElement, hooks: DrawnPointerHooks): () => void {
  let drag: { pointerId: number; anchor: number; x: number; y: number; frame: number } | null = null;
  let tookPress = false;

  const interior = (event: PointerEvent): boolean => {
    const frame = hooks.frame();
    if (!frame) return true;
    const p = localPoint(frame, event.clientX, event.clientY);
    return zoneAt(p.x, p.y, frame.offsetWidth, frame.offsetHeight) === 'interior';
  };
  const onScrollBar = (event: PointerEvent): boolean => {
    const { x, y } = localPoint(surface, event.clientX, event.clientY);
    return x >= surface.clientLeft + surface.clientWidth || y >= surface.clientTop + surface.clientHeight;
  };
  const headAt = (clientX: number, clientY: number): number | null => {
    const c = hooks.toContent(clientX, clientY);
    return c === null ? null : hooks.hit(c.x, c.y);
  };
  const extend = () => {
    if (!drag) return;
    const head = headAt(drag.x, drag.y);
    if (head !== null) hooks.select(drag.anchor, head);
  };
  // Every animation frame while the pointer is outside the view: scroll, then extend.
  const tick = () => {
    if (!drag) return;
    drag.frame = 0;
    const box = hooks.viewBox();
    if (!box) return;
    const { dx, dy } = dragScroll(drag.x, drag.y, box);
    if (dx === 0 && dy === 0) return;
    hooks.scrollBy(dx, dy);
    extend();
    drag.frame = requestAnimationFrame(tick);
  };
  const endDrag = () => {
    if (!drag) return;
    if (drag.frame) cancelAnimationFrame(drag.frame);
    try {
      if (surface.hasPointerCapture(drag.pointerId)) surface.releasePointerCapture(drag.pointerId);
    } catch {
      // The pointer is gone already.
    }
    drag = null;
  };

  const onDown = (event: PointerEvent) => {
    tookPress = false;
    if (event.button !== 0 || !hooks.takesPresses() || !interior(event)) return;
    // A press on the system scroll bar scrolls; the bars tell the canvas the user scrolled.
    if (onScrollBar(event)) return;
    const at = hooks.toContent(event.clientX, event.clientY);
    if (at === null) return;
    if (isOpenModifier(event)) {
      const p = hooks.placementAt(at.x, at.y);
      if (p && hooks.open(p)) {
        tookPress = true;
        event.preventDefault();
        return;
      }
    }
    if (!hooks.writable()) return;
    const pos = hooks.hit(at.x, at.y);
    if (pos === null) return;
    tookPress = true;
    event.preventDefault();
    endDrag();
    hooks.select(pos, pos);
    drag = { pointerId: event.pointerId, anchor: pos, x: event.clientX, y: event.clientY, frame: 0 };
    try {
      surface.setPointerCapture(event.pointerId);
    } catch {
      // Synthetic pointers may not be capturable; moves over the surface still extend.
    }
  };
  const onMove = (event: PointerEvent) => {
    if (drag && event.pointerId === drag.pointerId) {
      drag.x = event.clientX;
      drag.y = event.clientY;
      extend();
      if (!drag.frame) drag.frame = requestAnimationFrame(tick);
      return;
    }
    const at = hooks.toContent(event.clientX, event.clientY);
    hooks.hover(at === null ? null : hooks.placementAt(at.x, at.y));
  };
  const onUp = (event: PointerEvent) => {
    if (drag && event.pointerId === drag.pointerId) endDrag();
  };
  const onLeave = () => {
    if (!drag) hooks.hover(null);
  };
  // The press stays in the editor: the frame around it must not take the focus.
  const onMouseDown = (event: MouseEvent) => {
    if (tookPress) event.preventDefault();
  };
  const onDoubleClick = (event: MouseEvent) => {
    if (!hooks.takesPresses() || !hooks.writable() || isOpenModifier(event)) return;
    const pos = headAt(event.clientX, event.clientY);
    if (pos === null) return;
    event.preventDefault();
    hooks.selectWord(pos);
  };

  const listeners: [string, (event: never) => void][] = [
    ['pointerdown', onDown],
    ['pointermove', onMove],
    ['pointerup', onUp],
    ['pointercancel', onUp],
    ['pointerleave', onLeave],
    ['mousedown', onMouseDown],
    ['dblclick', onDoubleClick],
  ];
  for (const [type, listener] of listeners) surface.addEventListener(type, listener as EventListener);
  return () => {
    endDrag();
    for (const [type, listener] of listeners) surface.removeEventListener(type, listener as EventListener);
  };
}
