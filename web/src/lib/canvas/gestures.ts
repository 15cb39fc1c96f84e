// The gesture controller every canvas frame attaches to its element: the press decision, the
// threshold, moving, resizing and panning, the outward grab band of a selected canvas, the
// pen-over-touch rule and the hover cursor.
import type { Rect } from './instance';
import {
  DRAG_THRESHOLD_PX,
  moveRect,
  outwardZone,
  pressDecision,
  resizeRect,
  zoneAt,
  zoneCursor,
  type GestureMode,
  type InteriorBehavior,
  type ResizeMode,
  type Zone,
} from './frameGeometry';
import { localPoint } from './pageZoom';

export type PointerKind = 'mouse' | 'pen' | 'touch';

/** What a live or committed rectangle came from: the zone pressed and the rectangle at the start. */
export interface GestureInfo {
  zone: Zone;
  mode: GestureMode;
  start: Rect;
}

export interface GestureOptions {
  getRect: () => Rect;
  getContentEl: () => HTMLElement | null;
  minW: number;
  minH: number;
  resizeMode: () => ResizeMode;
  outwardGrabBand: () => number;
  isSelected: () => boolean;
  interiorBehavior: () => InteriorBehavior;
  fillMode: () => boolean;
  suppressed?: () => boolean;
  interceptPress?: (event: PointerEvent) => boolean;
  /** `click`: a press released where it began (not the start of a move or a resize). */
  onSelect: (additive: boolean, event: PointerEvent, pointerType: PointerKind, click: boolean) => void;
  onLiveRect: (rect: Rect, info: GestureInfo) => void;
  onCommit: (rect: Rect, info: GestureInfo) => void;
  onLiveMove: (dx: number, dy: number) => void;
  onMoveCommit: (dx: number, dy: number) => void;
  onLivePan?: (dx: number, dy: number) => void;
  onPanCommit?: () => void;
  /** A gesture taken over by a pen: the view shows the start rectangle again. */
  onAbort?: (start: Rect) => void;
}

/** Elements that handle their own presses. */
const OWN_PRESS = 'input, textarea, select, button, [role="button"], [data-vx-ignore-gestures]';

interface Running {
  pointerId: number;
  pointerType: PointerKind;
  mode: GestureMode;
  zone: Zone;
  start: { x: number; y: number };
  startRect: Rect;
  last: Rect;
  moved: boolean;
  additive: boolean;
}

function pointerKind(event: PointerEvent): PointerKind {
  return event.pointerType === 'pen' || event.pointerType === 'touch' ? event.pointerType : 'mouse';
}

export function attachGestures(el: HTMLElement, o: GestureOptions): () => void {
  let running: Running | null = null;

  const localZone = (event: PointerEvent): { zone: Zone; outside: boolean } | null => {
    const content = o.getContentEl();
    if (!content) return null;
    const p = localPoint(content, event.clientX, event.clientY);
    const r = o.getRect();
    const lx = p.x - r.x;
    const ly = p.y - r.y;
    if (lx >= 0 && ly >= 0 && lx <= r.width && ly <= r.height)
      return { zone: zoneAt(lx, ly, r.width, r.height), outside: false };
    if (!o.isSelected() || o.suppressed?.() || o.fillMode()) return null;
    const zone = outwardZone(lx, ly, r.width, r.height, o.outwardGrabBand());
    return zone === null ? null : { zone, outside: true };
  };

  const end = (commit: boolean) => {
    const g = running;
    if (!g) return;
    running = null;
    window.removeEventListener('pointermove', onMove, true);
    window.removeEventListener('pointerup', onUp, true);
    window.removeEventListener('pointercancel', onCancel, true);
    try {
      if (el.hasPointerCapture(g.pointerId)) el.releasePointerCapture(g.pointerId);
    } catch {
      // The pointer is gone already.
    }
    if (!commit) return;
    if (g.mode === 'pan') {
      if (g.moved) o.onPanCommit?.();
      return;
    }
    if (g.moved) {
      o.onCommit(g.last, { zone: g.zone, mode: g.mode, start: g.startRect });
      if (g.mode === 'move-or-select') o.onMoveCommit(g.last.x - g.startRect.x, g.last.y - g.startRect.y);
    }
  };

  const onMove = (event: PointerEvent) => {
    const g = running;
    if (!g || event.pointerId !== g.pointerId) return;
    const content = o.getContentEl();
    if (!content) return;
    const p = localPoint(content, event.clientX, event.clientY);
    const dx = p.x - g.start.x;
    const dy = p.y - g.start.y;
    if (g.mode === 'resize') {
      g.moved = g.moved || dx !== 0 || dy !== 0;
      g.last = resizeRect(g.startRect, g.zone, dx, dy, o.resizeMode(), o.minW, o.minH);
      o.onLiveRect(g.last, { zone: g.zone, mode: g.mode, start: g.startRect });
      return;
    }
    if (!g.moved && Math.hypot(dx, dy) < DRAG_THRESHOLD_PX) return;
    if (g.mode === 'pan') {
      g.moved = true;
      o.onLivePan?.(dx, dy);
      return;
    }
    if (!g.moved) {
      g.moved = true;
      o.onSelect(false, event, g.pointerType, false);
    }
    g.last = moveRect(g.startRect, dx, dy);
    o.onLiveRect(g.last, { zone: g.zone, mode: g.mode, start: g.startRect });
    o.onLiveMove(dx, dy);
  };

  const onUp = (event: PointerEvent) => {
    const g = running;
    if (!g || event.pointerId !== g.pointerId) return;
    const click = g.mode === 'move-or-select' && !g.moved;
    end(true);
    if (click) o.onSelect(g.additive, event, g.pointerType, true);
  };

  const onCancel = (event: PointerEvent) => {
    if (running && event.pointerId === running.pointerId) end(true);
  };

  const press = (event: PointerEvent, fromOutside: boolean) => {
    if (running) {
      // A pen takes over from a touch gesture; any other second pointer is ignored.
      if (!(running.pointerType === 'touch' && pointerKind(event) === 'pen')) return;
      const start = running.startRect;
      end(false);
      o.onAbort?.(start);
    }
    if (event.button !== 0 && event.pointerType === 'mouse') return;
    const target = event.target instanceof Element ? event.target : null;
    if (!fromOutside && target?.closest(OWN_PRESS) && el.contains(target.closest(OWN_PRESS))) return;
    if (o.suppressed?.()) return;
    if (o.interceptPress?.(event)) return;
    const hit = localZone(event);
    if (!hit || hit.outside !== fromOutside) return;
    const decision = pressDecision(hit.zone, {
      fillMode: o.fillMode(),
      behavior: o.interiorBehavior(),
      selected: o.isSelected(),
    });
    if (decision === 'content' || decision === 'none') return;
    const content = o.getContentEl()!;
    const startRect = { ...o.getRect() };
    running = {
      pointerId: event.pointerId,
      pointerType: pointerKind(event),
      mode: decision,
      zone: hit.zone,
      start: localPoint(content, event.clientX, event.clientY),
      startRect,
      last: startRect,
      moved: false,
      additive: event.shiftKey || event.metaKey || event.ctrlKey,
    };
    event.preventDefault();
    event.stopPropagation();
    try {
      el.setPointerCapture(event.pointerId);
    } catch {
      // Synthetic pointers may not be capturable; the window listeners still follow them.
    }
    window.addEventListener('pointermove', onMove, true);
    window.addEventListener('pointerup', onUp, true);
    window.addEventListener('pointercancel', onCancel, true);
    if (decision === 'resize') o.onSelect(false, event, running.pointerType, false);
  };

  const onDown = (event: PointerEvent) => press(event, false);
  // The outward band: a press just outside a selected canvas, anywhere in its page container.
  const onContainerDown = (event: PointerEvent) => {
    if (event.target instanceof Node && el.contains(event.target)) return;
    press(event, true);
  };
  const onHover = (event: PointerEvent) => {
    if (running) return;
    const hit = localZone(event);
    if (!hit) {
      el.style.cursor = '';
      return;
    }
    const behavior = o.interiorBehavior();
    const moves = behavior === 'move-always' || !o.isSelected() || behavior === 'pan-when-selected';
    const cursor = zoneCursor(hit.zone, moves);
    el.style.cursor = hit.outside ? '' : cursor;
  };
  // Hovering the band shows the zone's cursor on the container; the canvas that set it clears it.
  let ownsContainerCursor = false;
  const onContainerHover = (event: PointerEvent) => {
    const container = o.getContentEl();
    if (!container || running) return;
    const inside = event.target instanceof Node && el.contains(event.target);
    const hit = inside ? null : localZone(event);
    if (hit?.outside) {
      container.style.cursor = zoneCursor(hit.zone, true);
      ownsContainerCursor = true;
    } else if (ownsContainerCursor) {
      container.style.cursor = '';
      ownsContainerCursor = false;
    }
  };

  el.addEventListener('pointerdown', onDown);
  el.addEventListener('pointermove', onHover);
  const container = o.getContentEl();
  container?.addEventListener('pointerdown', onContainerDown, true);
  container?.addEventListener('pointermove', onContainerHover);
  return () => {
    end(false);
    el.removeEventListener('pointerdown', onDown);
    el.removeEventListener('pointermove', onHover);
    container?.removeEventListener('pointerdown', onContainerDown, true);
    container?.removeEventListener('pointermove', onContainerHover);
  };
}
