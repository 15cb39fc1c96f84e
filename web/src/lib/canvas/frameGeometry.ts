// The geometry every canvas frame shares: hit zones, the press decision, resizing in both modes
// with the page-edge clamps, cursors and the selection frame's extent.
import type { Rect } from './instance';

export type Zone = 'nw' | 'ne' | 'sw' | 'se' | 'n' | 's' | 'e' | 'w' | 'edge-move' | 'interior';
export type InteriorBehavior = 'move-always' | 'pan-when-selected' | 'content-when-selected';
export type GestureMode = 'resize' | 'pan' | 'move-or-select';
export type ResizeMode = 'box' | 'scale';

export const ZONE_CONFIG = {
  edge: 8,
  corner: 16,
  edgeResizeFraction: 0.25,
  edgeResizeMinPx: 24,
  minEdgeSpanPx: 24,
} as const;
export const DRAG_THRESHOLD_PX = 4;
export const MIN_CANVAS_PX = 4;

export function zoneAt(px: number, py: number, w: number, h: number): Zone {
  if (!(w > 0) || !(h > 0)) return 'interior';
  const t = Math.min(ZONE_CONFIG.corner, w / 2, h / 2);
  const r = Math.min((w - ZONE_CONFIG.minEdgeSpanPx) / 2, (h - ZONE_CONFIG.minEdgeSpanPx) / 2);
  const corner = Math.min(t, Math.max(r, t / 2));
  const band = Math.min(ZONE_CONFIG.edge, w / 2, h / 2);
  const top = py <= corner;
  const bottom = py >= h - corner;
  const left = px <= corner;
  const right = px >= w - corner;
  if (top && left) return 'nw';
  if (top && right) return 'ne';
  if (bottom && left) return 'sw';
  if (bottom && right) return 'se';
  const middle = (along: number, length: number) => {
    const span = Math.max(length * ZONE_CONFIG.edgeResizeFraction, ZONE_CONFIG.edgeResizeMinPx);
    return Math.abs(along - length / 2) <= span / 2;
  };
  if (py <= band) return middle(px, w) ? 'n' : 'edge-move';
  if (py >= h - band) return middle(px, w) ? 's' : 'edge-move';
  if (px <= band) return middle(py, h) ? 'w' : 'edge-move';
  if (px >= w - band) return middle(py, h) ? 'e' : 'edge-move';
  return 'interior';
}

const CORNERS = new Set<Zone>(['nw', 'ne', 'sw', 'se']);
const HANDLES = new Set<Zone>(['nw', 'ne', 'sw', 'se', 'n', 's', 'e', 'w']);

/** What a press in a zone starts: a gesture, `content` (passes through) or `none`. */
export function pressDecision(
  zone: Zone,
  o: { fillMode: boolean; behavior: InteriorBehavior; selected: boolean },
): GestureMode | 'content' | 'none' {
  if (o.fillMode) return zone === 'interior' ? 'content' : 'none';
  if (HANDLES.has(zone)) return 'resize';
  if (zone === 'edge-move') return 'move-or-select';
  if (o.behavior === 'pan-when-selected' && o.selected) return 'pan';
  if (o.behavior === 'content-when-selected' && o.selected) return 'content';
  return 'move-or-select';
}

/** The rectangle a resize from `start` by (dx, dy) gives. */
export function resizeRect(
  start: Rect,
  zone: Zone,
  dx: number,
  dy: number,
  mode: ResizeMode,
  minW = MIN_CANVAS_PX,
  minH = MIN_CANVAS_PX,
): Rect {
  if (!HANDLES.has(zone)) return { ...start };
  const left = zone === 'w' || zone === 'nw' || zone === 'sw';
  const right = zone === 'e' || zone === 'ne' || zone === 'se';
  const top = zone === 'n' || zone === 'nw' || zone === 'ne';
  const bottom = zone === 's' || zone === 'sw' || zone === 'se';
  let width = left ? start.width - dx : right ? start.width + dx : start.width;
  let height = top ? start.height - dy : bottom ? start.height + dy : start.height;
  const scaled = mode === 'scale' && CORNERS.has(zone) && start.width > 0 && start.height > 0;
  if (scaled) {
    const a = start.width / start.height;
    if (Math.abs(width / start.width - 1) >= Math.abs(height / start.height - 1)) height = width / a;
    else width = height * a;
    if (width < minW) {
      width = minW;
      height = width / a;
    }
    if (height < minH) {
      height = minH;
      width = height * a;
    }
  } else {
    width = Math.max(minW, width);
    height = Math.max(minH, height);
  }
  const rightEdge = start.x + start.width;
  const bottomEdge = start.y + start.height;
  const maxW = left ? Math.max(rightEdge, minW) : Infinity;
  const maxH = top ? Math.max(bottomEdge, minH) : Infinity;
  if (scaled) {
    const a = start.width / start.height;
    if (width > maxW || height > maxH) {
      if (maxW / width <= maxH / height) {
        width = maxW;
        height = width / a;
      } else {
        height = maxH;
        width = height * a;
      }
    }
  } else {
    width = Math.min(width, maxW);
    height = Math.min(height, maxH);
  }
  return { x: left ? rightEdge - width : start.x, y: top ? bottomEdge - height : start.y, width, height };
}

/** The start rectangle moved by (dx, dy), never past the page's left or top edge. */
export function moveRect(start: Rect, dx: number, dy: number): Rect {
  return { ...start, x: Math.max(0, start.x + dx), y: Math.max(0, start.y + dy) };
}

export function zoneCursor(zone: Zone, interiorMoves: boolean): string {
  switch (zone) {
    case 'n':
    case 's':
      return 'ns-resize';
    case 'e':
    case 'w':
      return 'ew-resize';
    case 'ne':
    case 'sw':
      return 'nesw-resize';
    case 'nw':
    case 'se':
      return 'nwse-resize';
    case 'edge-move':
      return 'grab';
    default:
      return interiorMoves ? 'grab' : '';
  }
}

export type FrameStyleName = 'subtle' | 'default' | 'prominent' | 'bold';
export const SELECTION_FRAME_STYLES: Record<
  FrameStyleName,
  { width: number; offset: number; glow: number; shadow: number }
> = {
  subtle: { width: 2, offset: 1, glow: 0, shadow: 0 },
  default: { width: 4, offset: 2, glow: 3, shadow: 6 },
  prominent: { width: 6, offset: 3, glow: 6, shadow: 12 },
  bold: { width: 9, offset: 4, glow: 10, shadow: 20 },
};

export function selectionFrameStyle(setting: unknown): {
  name: FrameStyleName;
  width: number;
  offset: number;
  glow: number;
  shadow: number;
  extent: number;
} {
  const name: FrameStyleName =
    typeof setting === 'string' && setting in SELECTION_FRAME_STYLES ? (setting as FrameStyleName) : 'default';
  const style = SELECTION_FRAME_STYLES[name];
  return { name, ...style, extent: style.offset + style.width };
}

/**
 * A press outside the canvas but within `band` px of its border, clamped onto the border: the zone
 * of that point, a clamped point in the interior counting as its quadrant's corner. Null when the
 * point is farther away or inside.
 */
export function outwardZone(px: number, py: number, w: number, h: number, band: number): Zone | null {
  const inside = px >= 0 && py >= 0 && px <= w && py <= h;
  if (inside || px < -band || py < -band || px > w + band || py > h + band) return null;
  const cx = Math.min(w, Math.max(0, px));
  const cy = Math.min(h, Math.max(0, py));
  const zone = zoneAt(cx, cy, w, h);
  if (zone !== 'interior') return zone;
  const north = cy < h / 2;
  const west = cx < w / 2;
  return north ? (west ? 'nw' : 'ne') : west ? 'sw' : 'se';
}

export const ARCHIVE_REASON_LABELS: Record<string, string> = {
  superseded: 'Superseded',
  wrong: 'Wrong',
  irrelevant: 'No longer relevant',
  other: 'Other',
};

/** The archived badge's text and its accessible label. */
export function archivedBadge(
  reason: string | null | undefined,
  note: string | null | undefined,
): { text: string; label: string } {
  const known = reason ? ARCHIVE_REASON_LABELS[reason] : undefined;
  const text = known ? `Archived · ${known}` : 'Archived';
  const labelReason = known ?? 'no reason recorded';
  return { text, label: note ? `Archived — ${labelReason}: ${note}` : `Archived — ${labelReason}` };
}
