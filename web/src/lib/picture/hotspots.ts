// Rectangular link areas on a picture, in image coordinates (fractions of the picture's natural
// size): reading with repair, overlap, reading order as shown, the shown host of an address, and
// a change applied to the list as stored at the moment its write runs.

export interface Hotspot {
  id: string;
  shape: 'rect';
  x: number;
  y: number;
  w: number;
  h: number;
  href: string;
}

export interface ImageRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const HOTSPOTS_MAX = 64;
export const HREF_MAX = 2048;
export const OVERLAP_TEXT = "Hotspots can't overlap.";

const clamp01 = (n: number) => Math.min(1, Math.max(0, n));
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The valid hotspots of a stored value, at most 64, each id once. */
export function readHotspots(value: unknown): Hotspot[] {
  if (!Array.isArray(value)) return [];
  const out: Hotspot[] = [];
  const ids = new Set<string>();
  for (const raw of value as unknown[]) {
    if (out.length >= HOTSPOTS_MAX) break;
    if (!isObject(raw)) continue;
    const { id, shape, href } = raw;
    if (typeof id !== 'string' || id === '' || ids.has(id)) continue;
    if (shape !== 'rect') continue;
    if (!finite(raw.x) || !finite(raw.y) || !finite(raw.w) || !finite(raw.h)) continue;
    const rect = { x: clamp01(raw.x), y: clamp01(raw.y), w: clamp01(raw.w), h: clamp01(raw.h) };
    if (!(rect.w > 0) || !(rect.h > 0)) continue;
    if (typeof href !== 'string' || href === '') continue;
    ids.add(id);
    out.push({ id, shape: 'rect', ...rect, href: href.slice(0, HREF_MAX) });
  }
  return out;
}

/** True when the rectangles share an area of positive size (touching edges do not overlap). */
export function overlaps(a: ImageRect, b: ImageRect): boolean {
  const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  return w > 0 && h > 0;
}

export function overlapsAny(rect: ImageRect, list: readonly Hotspot[], exceptId?: string): boolean {
  return list.some((h) => h.id !== exceptId && overlaps(rect, h));
}

/** The last hotspot in list order that holds the image point, or -1. */
export function hotspotAt(list: readonly Hotspot[], x: number, y: number): number {
  for (let i = list.length - 1; i >= 0; i--) {
    const h = list[i]!;
    if (x >= h.x && x <= h.x + h.w && y >= h.y && y <= h.y + h.h) return i;
  }
  return -1;
}

/**
 * The hovered hotspot after a pointer move to the image point (null when the point is off the
 * picture), or `undefined` when hover holds still: while the picture is being rotated, while a
 * hotspot is being added, or when there are no hotspots.
 */
export function hoverAfterMove(
  list: readonly Hotspot[],
  point: { x: number; y: number } | null,
  state: { rotating: boolean; adding: boolean },
): number | undefined {
  if (state.rotating || state.adding || list.length === 0) return undefined;
  return point ? hotspotAt(list, point.x, point.y) : -1;
}

/**
 * Indexes of the hotspots in reading order: by the y, then the x, of each centre as shown after
 * the picture's rotation (about the picture's centre, in natural pixels), then by list position.
 */
export function readingOrder(list: readonly Hotspot[], rotationDeg: number, naturalW = 1, naturalH = 1): number[] {
  const r = (rotationDeg * Math.PI) / 180;
  const cos = Math.cos(r);
  const sin = Math.sin(r);
  const centres = list.map((h, i) => {
    const cx = (h.x + h.w / 2 - 0.5) * naturalW;
    const cy = (h.y + h.h / 2 - 0.5) * naturalH;
    // Rounded so that a rotation by a right angle does not split equal rows by float noise.
    const round = (n: number) => Math.round(n * 1e6) / 1e6;
    return { i, x: round(cx * cos - cy * sin), y: round(cx * sin + cy * cos) };
  });
  centres.sort((a, b) => a.y - b.y || a.x - b.x || a.i - b.i);
  return centres.map((c) => c.i);
}

/** The host of an address as shown (its first 80 characters when it is not a URL). */
export function hostOf(href: string): string {
  try {
    const host = new URL(href).host;
    if (host !== '') return host;
  } catch {
    // Not an absolute URL.
  }
  return href.slice(0, 80);
}

export function newHotspotId(list: readonly Hotspot[]): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const used = new Set(list.map((h) => h.id));
  let n = list.length;
  while (used.has(`hs-${n}`)) n++;
  return `hs-${n}`;
}

export type HotspotChange =
  { op: 'create'; hotspot: Hotspot } | { op: 'edit'; id: string; href: string } | { op: 'delete'; id: string };

/** The list after a change, made on the list as stored now; null when a new one overlaps. */
export function applyHotspotChange(stored: readonly Hotspot[], change: HotspotChange): Hotspot[] | null {
  switch (change.op) {
    case 'create':
      if (overlapsAny(change.hotspot, stored)) return null;
      return [...stored, change.hotspot];
    case 'edit':
      return stored.map((h) => (h.id === change.id ? { ...h, href: change.href } : h));
    case 'delete':
      return stored.filter((h) => h.id !== change.id);
  }
}

/** An announcement of the current hotspot in navigation mode. */
export function hotspotAnnouncement(h: Hotspot): string {
  return `Hotspot: ${hostOf(h.href)}. Enter to open, E to edit, Delete to remove.`;
}
