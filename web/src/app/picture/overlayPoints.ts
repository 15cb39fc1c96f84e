// Where things lie over a picture: a pointer position taken into the drawing box (undoing the box's
// rotation about its centre) and into image coordinates (0..1 of the natural size), and a rectangle
// in image coordinates placed back in the box. The overlays' hotspots and markup share these.
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import { clientRect } from '../../lib/canvas/pageZoom';
import type { ImageRect } from '../../lib/picture/hotspots';
import type { Placement, Size } from '../../lib/picture/pictureGeometry';
import type { PictureSettings } from '../../lib/picture/pictureSettings';
import type { OverlayModes } from './pictureView.svelte';

/** What the overlays of one picture are shown with, read as it changes. */
export interface OverlayShown {
  readonly dto: InstanceDto;
  readonly settings: PictureSettings;
  readonly natural: Size;
  readonly box: Size;
  readonly place: Placement | null;
  readonly rotation: number;
  readonly selected: boolean;
  /** The rotation handle is being dragged. */
  readonly rotating: boolean;
  readonly markupReason: string | null;
  readonly hotspotReason: string | null;
}

/** The overlays' input: what they are shown with, their layer while it is shown, and their modes. */
export interface OverlayInput {
  readonly shown: OverlayShown;
  readonly layer: HTMLDivElement | undefined;
  modes: OverlayModes;
}

type Point = { x: number; y: number };

/** A pointer position in drawing-box pixels (undoing the box's rotation about its centre). */
export function boxPoint(input: OverlayInput, event: PointerEvent): Point | null {
  const { layer } = input;
  const { rotation, box } = input.shown;
  if (!layer) return null;
  const r = clientRect(layer);
  const zoom = layer.offsetWidth > 0 ? r.width / Math.max(1, rotatedWidth(box, rotation)) : 1;
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  const dx = (event.clientX - cx) / (zoom || 1);
  const dy = (event.clientY - cy) / (zoom || 1);
  const a = (-rotation * Math.PI) / 180;
  return { x: dx * Math.cos(a) - dy * Math.sin(a) + box.w / 2, y: dx * Math.sin(a) + dy * Math.cos(a) + box.h / 2 };
}

function rotatedWidth(box: Size, rotation: number): number {
  const a = (rotation * Math.PI) / 180;
  return Math.abs(box.w * Math.cos(a)) + Math.abs(box.h * Math.sin(a));
}

/** A drawing-box point in image coordinates, or null before the picture is placed. */
export function toImage(input: OverlayInput, p: Point): Point | null {
  const { place, natural } = input.shown;
  if (!place || !(natural.w > 0)) return null;
  return { x: (p.x - place.offX) / place.scaleX / natural.w, y: (p.y - place.offY) / place.scaleY / natural.h };
}

/** The pointer position in image coordinates. */
export function imagePointOf(input: OverlayInput, event: PointerEvent): Point | null {
  const p = boxPoint(input, event);
  return p && toImage(input, p);
}

/** The style that places a rectangle in image coordinates over the drawing box. */
export function rectStyle(shown: OverlayShown, h: ImageRect): string {
  const { place, natural } = shown;
  if (!place) return 'display: none;';
  const x = place.offX + h.x * natural.w * place.scaleX;
  const y = place.offY + h.y * natural.h * place.scaleY;
  return `left: ${x}px; top: ${y}px; width: ${h.w * natural.w * place.scaleX}px; height: ${h.h * natural.h * place.scaleY}px;`;
}
