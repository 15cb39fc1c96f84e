// The sizes and transforms a picture is drawn with: the rotated box, the drawing box, the crop
// offset kept inside the picture, the placement of image pixels in the drawing box, the crop edge
// that follows a frame side, the rotation steps and the height "Fit to contents" asks for.
import type { PictureSettings } from './pictureSettings';
import { normaliseRotation } from './pictureSettings';

export interface Size {
  w: number;
  h: number;
}

export interface Placement {
  scaleX: number;
  scaleY: number;
  offX: number;
  offY: number;
}

export function rotatedBox(size: Size, rotation: number): Size {
  if (rotation === 0 || rotation === 180) return { w: size.w, h: size.h };
  if (rotation === 90 || rotation === 270) return { w: size.h, h: size.w };
  const r = (rotation * Math.PI) / 180;
  const c = Math.abs(Math.cos(r));
  const s = Math.abs(Math.sin(r));
  return { w: Math.ceil(size.w * c + size.h * s), h: Math.ceil(size.w * s + size.h * c) };
}

export function drawingBox(area: Size, sizingMode: PictureSettings['sizingMode'], rotation: number): Size {
  return sizingMode === 'crop' ? rotatedBox(area, rotation) : { w: area.w, h: area.h };
}

/** One axis of the crop offset kept inside the picture (o offset, f area, n natural, b drawing box). */
export function clampCropAxis(o: number, f: number, n: number, b: number): number {
  const s = (b - f) / 2;
  const room = Math.max(0, n - b);
  return Math.min(Math.max(o - s, 0), room) + s;
}

export function clampCropOffset(
  offset: { x: number; y: number },
  area: Size,
  natural: Size,
  box: Size,
): { x: number; y: number } {
  return { x: clampCropAxis(offset.x, area.w, natural.w, box.w), y: clampCropAxis(offset.y, area.h, natural.h, box.h) };
}

/** Image pixels to drawing-box pixels; null while the natural size or the box is empty. */
export function placement(
  mode: PictureSettings['renderMode'],
  sizingMode: PictureSettings['sizingMode'],
  natural: Size,
  box: Size,
  area: Size,
  cropOffset: { x: number; y: number },
): Placement | null {
  if (!(natural.w > 0 && natural.h > 0 && box.w > 0 && box.h > 0)) return null;
  if (sizingMode === 'crop') {
    const clamped = clampCropOffset(cropOffset, area, natural, box);
    const cx = clamped.x - (box.w - area.w) / 2;
    const cy = clamped.y - (box.h - area.h) / 2;
    return { scaleX: 1, scaleY: 1, offX: -cx, offY: -cy };
  }
  const rx = box.w / natural.w;
  const ry = box.h / natural.h;
  if (mode === 'stretch') return { scaleX: rx, scaleY: ry, offX: 0, offY: 0 };
  const scale = mode === 'fill' ? Math.max(rx, ry) : Math.min(rx, ry);
  return { scaleX: scale, scaleY: scale, offX: (box.w - natural.w * scale) / 2, offY: (box.h - natural.h * scale) / 2 };
}

export type Side = 'left' | 'right' | 'top' | 'bottom';

export interface CropEdgeStart {
  rect: { x: number; y: number; width: number; height: number };
  area: Size;
  offset: { x: number; y: number };
  natural: Size;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

function edgeAxis(
  o: number,
  f: number,
  n: number,
  m: number,
  lead: boolean,
  trailing: boolean,
  d: number,
): { lead: number; size: number; leadDelta: number } {
  const trail0 = clamp(o + f, m, n);
  const lead0 = clamp(o, 0, trail0 - m);
  if (lead) {
    const next = clamp(lead0 + d, 0, trail0 - m);
    return { lead: next, size: trail0 - next, leadDelta: next - lead0 };
  }
  if (trailing) {
    const trail = clamp(trail0 + d, lead0 + m, n);
    return { lead: lead0, size: trail - lead0, leadDelta: 0 };
  }
  return { lead: lead0, size: f, leadDelta: 0 };
}

/**
 * A frame side moved by (dx, dy) moves the crop window's side with it, within the picture: the new
 * frame rectangle and crop offset.
 */
export function cropEdge(
  start: CropEdgeStart,
  sides: ReadonlySet<Side>,
  dx: number,
  dy: number,
): { rect: CropEdgeStart['rect']; offset: { x: number; y: number } } {
  const chromeW = start.rect.width - start.area.w;
  const chromeH = start.rect.height - start.area.h;
  const mW = Math.max(1, 4 - chromeW);
  const mH = Math.max(1, 4 - chromeH);
  const ax = edgeAxis(start.offset.x, start.area.w, start.natural.w, mW, sides.has('left'), sides.has('right'), dx);
  const ay = edgeAxis(start.offset.y, start.area.h, start.natural.h, mH, sides.has('top'), sides.has('bottom'), dy);
  const horizontal = sides.has('left') || sides.has('right');
  const vertical = sides.has('top') || sides.has('bottom');
  return {
    rect: {
      x: start.rect.x + (sides.has('left') ? ax.leadDelta : 0),
      y: start.rect.y + (sides.has('top') ? ay.leadDelta : 0),
      width: horizontal ? ax.size + chromeW : start.rect.width,
      height: vertical ? ay.size + chromeH : start.rect.height,
    },
    offset: { x: ax.lead, y: ay.lead },
  };
}

const ZONE_SIDES: Record<string, readonly Side[]> = {
  w: ['left'],
  e: ['right'],
  n: ['top'],
  s: ['bottom'],
  nw: ['left', 'top'],
  ne: ['right', 'top'],
  sw: ['left', 'bottom'],
  se: ['right', 'bottom'],
};

/** The frame sides a resize zone moves (none for the interior and the move edge). */
export function resizeSides(zone: string): Set<Side> {
  return new Set(ZONE_SIDES[zone] ?? []);
}

/** How far the moved sides went from the start rectangle to the proposed one. */
export function sideMoves(
  start: CropEdgeStart['rect'],
  rect: CropEdgeStart['rect'],
  sides: ReadonlySet<Side>,
): { dx: number; dy: number } {
  const dx = sides.has('left')
    ? rect.x - start.x
    : sides.has('right')
      ? rect.x + rect.width - (start.x + start.width)
      : 0;
  const dy = sides.has('top')
    ? rect.y - start.y
    : sides.has('bottom')
      ? rect.y + rect.height - (start.y + start.height)
      : 0;
  return { dx, dy };
}

/** The area text keeps clear of: the picture's rectangle, or with `leave-blank` the full-width band. */
export function layerOutline(
  rect: CropEdgeStart['rect'],
  reflow: PictureSettings['reflow'],
  contentWidth: number,
): CropEdgeStart['rect'] {
  if (reflow !== 'leave-blank') return { ...rect };
  return { x: 0, y: rect.y, width: contentWidth > 0 ? contentWidth : rect.width, height: rect.height };
}

/** The rotation handle's step: the snap, or with Shift 15 when there is no snap and none when there is. */
export function handleSnapStep(rotationSnapDeg: number, shift: boolean): number {
  if (!shift) return rotationSnapDeg;
  return rotationSnapDeg > 0 ? 0 : 15;
}

/** The step of `[` and `]`: 15 with Shift, else the snap, else 10 to the minus decimals. */
export function rotationStep(
  settings: Pick<PictureSettings, 'rotationSnapDeg' | 'rotationStepDecimals'>,
  shift: boolean,
): number {
  if (shift) return 15;
  if (settings.rotationSnapDeg > 0) return settings.rotationSnapDeg;
  return 10 ** -settings.rotationStepDecimals;
}

export function snapRotation(angle: number, step: number): number {
  return step > 0 ? normaliseRotation(Math.round(angle / step) * step) : normaliseRotation(angle);
}

/** The angle field's text: the angle and the decimals typed (at most 2), or null when not a number. */
export function parseAngle(text: string): { angle: number; decimals: number } | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return null;
  const plain = /^[+-]?\d*\.(\d+)$/.exec(trimmed);
  return { angle: value, decimals: plain ? Math.min(2, plain[1]!.length) : 0 };
}

/** The height "Fit to contents" gives a loaded picture, or null while it is not loaded. */
export function naturalHeight(area: Size, natural: Size, canvasHeight: number): number | null {
  if (!(natural.w > 0 && natural.h > 0)) return null;
  const extra = Math.max(0, Math.round(canvasHeight - area.h));
  return Math.round((area.w * natural.h) / natural.w) + extra;
}

export const CROP_REASON_SIZING = 'Switch Sizing to Crop first.';
export const LOADING_REASON = 'The picture is still loading.';
export const HOTSPOT_REASON = 'Add a hotspot first.';
export const PLACEHOLDER_REASON = 'This is a template placeholder — add a picture first.';
