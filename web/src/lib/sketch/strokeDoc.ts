// Free-hand ink: the stored stroke document (reader that repairs what it can and says what it lost,
// writer with bounded precision), the simplification of a finished stroke, the paths a stroke draws
// as, the eraser's hit test, the visible strokes and the undo list. Shared by sketch canvases and
// picture markup.
import { contrastRatio, parseHexColour, READABLE_CONTRAST, readableColour, type Rgb } from '../theme/contrast';

export interface StrokePoint {
  x: number;
  y: number;
  p: number;
}

export interface Stroke {
  id: string;
  points: StrokePoint[];
  color: string;
  width: number;
  tool: 'pen';
}

export interface StrokeDoc {
  v: number;
  strokes: Stroke[];
}

export type ReadStatus = 'empty' | 'ok' | 'corrupt';

export interface StrokeReading {
  doc: StrokeDoc;
  status: ReadStatus;
  dropped: { strokes: number; points: number };
  lossy: boolean;
  forwardNewer: boolean;
}

export const INKS: readonly { color: string; name: string }[] = [
  { color: '#111111', name: 'Black ink' },
  { color: '#e8e8e8', name: 'White ink' },
  { color: '#c0392b', name: 'Red ink' },
  { color: '#f39c12', name: 'Amber ink' },
  { color: '#27ae60', name: 'Green ink' },
  { color: '#2980b9', name: 'Blue ink' },
  { color: '#8e44ad', name: 'Purple ink' },
];
export const WIDTHS: readonly number[] = [1, 2, 3, 5];
export const DEFAULT_TOOL = 'pen';
export const DEFAULT_COLOR = '#111111';
export const DEFAULT_WIDTH = 2;
export const DEFAULT_PRESSURE = 0.5;
export const MIN_POINTS = 2;
export const SIMPLIFY_TOLERANCE = 0.001;
export const UNDO_DEPTH = 100;
export const ERASER_SLOP_PX = 8;
export const ERASER_SLOP_TOUCH_PX = 22;
export const SIZE_WARNING_BYTES = 7_000_000;
export const SIZE_LIMIT_BYTES = 8 * 1024 * 1024;
export const SAVE_DEBOUNCE_MS = 800;
export const FORMAT_VERSION = 1;

let recoveredCount = 0;
function recoveredId(): string {
  recoveredCount += 1;
  return `recovered-${recoveredCount}`;
}

/** Pressure as stored and drawn: 0.5 when unusable or not above 0, at most 1. */
export function normalisePressure(p: unknown): number {
  if (typeof p !== 'number' || !Number.isFinite(p) || p <= 0) return DEFAULT_PRESSURE;
  return Math.min(1, p);
}

const clamp01 = (n: number) => Math.min(1, Math.max(0, n));
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function emptyReading(status: ReadStatus, dropped = { strokes: 0, points: 0 }, forwardNewer = false): StrokeReading {
  return {
    doc: { v: FORMAT_VERSION, strokes: [] },
    status,
    dropped,
    lossy: status === 'corrupt' || dropped.strokes > 0 || dropped.points > 0,
    forwardNewer,
  };
}

/** Reads a stored text (with its row's schema version, when known) into strokes that can be drawn. */
export function readStrokeDoc(text: string | null | undefined, schemaVersion?: number | null): StrokeReading {
  const rowVersion = finite(schemaVersion) ? schemaVersion : 0;
  if (text === null || text === undefined || text.trim() === '')
    return emptyReading('empty', undefined, rowVersion > FORMAT_VERSION);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return emptyReading('corrupt', undefined, rowVersion > FORMAT_VERSION);
  }
  if (!isObject(parsed)) return emptyReading('corrupt', undefined, rowVersion > FORMAT_VERSION);
  const v = finite(parsed.v) ? parsed.v : 0;
  const forwardNewer = Math.max(v, rowVersion) > FORMAT_VERSION;
  if (!Array.isArray(parsed.strokes)) return emptyReading('corrupt', undefined, forwardNewer);
  const dropped = { strokes: 0, points: 0 };
  const strokes: Stroke[] = [];
  for (const raw of parsed.strokes as unknown[]) {
    if (!isObject(raw) || !Array.isArray(raw.points)) {
      dropped.strokes += 1;
      continue;
    }
    const points: StrokePoint[] = [];
    for (const pt of raw.points as unknown[]) {
      if (!isObject(pt) || !finite(pt.x) || !finite(pt.y)) {
        dropped.points += 1;
        continue;
      }
      points.push({ x: clamp01(pt.x), y: clamp01(pt.y), p: normalisePressure(pt.p) });
    }
    if (points.length < MIN_POINTS) {
      dropped.strokes += 1;
      dropped.points += points.length;
      continue;
    }
    const color = typeof raw.color === 'string' && raw.color.trim() !== '' ? raw.color : DEFAULT_COLOR;
    const width = finite(raw.width) && raw.width > 0 ? raw.width : DEFAULT_WIDTH;
    const id = typeof raw.id === 'string' && raw.id.trim() !== '' ? raw.id : recoveredId();
    strokes.push({ id, points, color, width, tool: 'pen' });
  }
  if (strokes.length === 0) {
    const status: ReadStatus = parsed.strokes.length === 0 ? 'empty' : 'corrupt';
    return emptyReading(status, dropped, forwardNewer);
  }
  const lossy = dropped.strokes > 0 || dropped.points > 0;
  return { doc: { v: v === 0 ? FORMAT_VERSION : v, strokes }, status: 'ok', dropped, lossy, forwardNewer };
}

const round = (n: number, decimals: number) => {
  const f = 10 ** decimals;
  return Math.round(n * f) / f;
};

/** The stored text of a document; the canvas always writes version 1. */
export function writeStrokeDoc(strokes: readonly Stroke[], v = FORMAT_VERSION): string {
  return JSON.stringify({
    v,
    strokes: strokes.map((s) => ({
      id: s.id,
      points: s.points.map((pt) => ({
        x: round(clamp01(finite(pt.x) ? pt.x : 0), 4),
        y: round(clamp01(finite(pt.y) ? pt.y : 0), 4),
        p: round(Math.max(0.01, normalisePressure(pt.p)), 2),
      })),
      color: s.color,
      width: s.width,
      tool: 'pen',
    })),
  });
}

/** Distance from a point to the segment a–b (to a when the segment has no length). */
export function segmentDistance(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return Math.hypot(px - ax, py - ay);
  const t = Math.min(1, Math.max(0, ((px - ax) * dx + (py - ay) * dy) / len2));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

/** Douglas–Peucker with an explicit stack; strokes of two points or fewer are kept as they are. */
export function simplifyPoints<T extends { x: number; y: number }>(
  points: readonly T[],
  tolerance = SIMPLIFY_TOLERANCE,
): T[] {
  if (points.length <= 2) return [...points];
  const keep = new Array<boolean>(points.length).fill(false);
  keep[0] = true;
  keep[points.length - 1] = true;
  const stack: [number, number][] = [[0, points.length - 1]];
  while (stack.length > 0) {
    const [first, last] = stack.pop()!;
    if (last - first < 2) continue;
    const a = points[first]!;
    const b = points[last]!;
    let best = -1;
    let bestDistance = -1;
    for (let i = first + 1; i < last; i++) {
      const d = segmentDistance(points[i]!.x, points[i]!.y, a.x, a.y, b.x, b.y);
      if (d > bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    if (bestDistance > tolerance) {
      keep[best] = true;
      stack.push([first, best], [best, last]);
    }
  }
  return points.filter((_, i) => keep[i]);
}

/** A finished stroke after simplification, or null when fewer than two points are left. */
export function finishStroke(stroke: Stroke): Stroke | null {
  const points = simplifyPoints(stroke.points);
  return points.length < MIN_POINTS ? null : { ...stroke, points };
}

export interface StrokePath {
  d: string;
  width: number;
  color: string;
}

/** The paths a stroke draws as in a W × H area: one per run of segments of equal width. */
export function strokePaths(stroke: Stroke, w: number, h: number, color = stroke.color): StrokePath[] {
  const pts = stroke.points.filter((p) => finite(p.x) && finite(p.y));
  if (pts.length < 2) return [];
  const W = Math.max(1, w);
  const H = Math.max(1, h);
  const at = (p: StrokePoint) => `${round(p.x * W, 2)} ${round(p.y * H, 2)}`;
  const pressureOf = (p: StrokePoint) => (finite(p.p) && p.p > 0 ? p.p : DEFAULT_PRESSURE);
  const paths: StrokePath[] = [];
  let current: { width: number; parts: string[] } | null = null;
  for (let i = 1; i < pts.length; i++) {
    const pressure = (pressureOf(pts[i - 1]!) + pressureOf(pts[i]!)) / 2;
    const width = Math.max(1, Math.round(stroke.width * (0.5 + pressure)));
    if (current === null || current.width !== width) {
      if (current !== null) paths.push({ d: current.parts.join(' '), width: current.width, color });
      current = { width, parts: [`M ${at(pts[i - 1]!)}`] };
    }
    current.parts.push(`L ${at(pts[i]!)}`);
  }
  if (current !== null) paths.push({ d: current.parts.join(' '), width: current.width, color });
  return paths;
}

/** The colour a stroke is shown in: kept readable against the background unless corrections are off. */
export function displayedColour(color: string, background: Rgb | null, corrections: boolean): string {
  if (!corrections || background === null) return color;
  if (!/^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(color)) return color;
  const rgb = parseHexColour(color);
  if (rgb === null || contrastRatio(rgb, background) >= READABLE_CONTRAST) return color;
  return readableColour(color, background);
}

/**
 * The topmost stroke within slop + width / 2 pixels of the point, in a W × H area, or null.
 * `strokes` is in drawing order (the last is on top).
 */
export function eraserHit(
  strokes: readonly Stroke[],
  px: number,
  py: number,
  w: number,
  h: number,
  slop: number,
): Stroke | null {
  for (let i = strokes.length - 1; i >= 0; i--) {
    const s = strokes[i]!;
    const reach = slop + s.width / 2;
    for (let j = 1; j < s.points.length; j++) {
      const a = s.points[j - 1]!;
      const b = s.points[j]!;
      if (segmentDistance(px, py, a.x * w, a.y * h, b.x * w, b.y * h) <= reach) return s;
    }
  }
  return null;
}

export function eraserSlop(pointerType: string): number {
  return pointerType === 'touch' ? ERASER_SLOP_TOUCH_PX : ERASER_SLOP_PX;
}

/** Loaded strokes then drawn ones, each id once (first wins), minus the erased ids. */
export function visibleStrokes(
  loaded: readonly Stroke[],
  drawn: readonly Stroke[],
  erased: ReadonlySet<string>,
): Stroke[] {
  const seen = new Set<string>();
  const out: Stroke[] = [];
  for (const s of [...loaded, ...drawn]) {
    if (seen.has(s.id)) continue;
    seen.add(s.id);
    if (!erased.has(s.id)) out.push(s);
  }
  return out;
}

export type UndoOp = { kind: 'draw'; id: string } | { kind: 'erase'; ids: string[] };

/** Appends an operation, keeping the last 100; an erase of nothing is not recorded. */
export function pushUndo(list: readonly UndoOp[], op: UndoOp): UndoOp[] {
  if (op.kind === 'erase' && op.ids.length === 0) return [...list];
  const next = [...list, op];
  return next.length > UNDO_DEPTH ? next.slice(next.length - UNDO_DEPTH) : next;
}

export function erasedText(n: number): string {
  return n === 1 ? 'Stroke erased' : `${n} strokes erased`;
}
export function restoredText(n: number): string {
  return n === 1 ? 'Stroke restored' : `${n} strokes restored`;
}

export interface InkState {
  strokes: Stroke[];
  erased: Set<string>;
  undoList: UndoOp[];
}

/** Takes back the newest drawing or erasing, with what to announce; null when there is none. */
export function undoInk(ink: InkState): { ink: InkState; message: string } | null {
  const op = ink.undoList[ink.undoList.length - 1];
  if (op === undefined) return null;
  const undoList = ink.undoList.slice(0, -1);
  if (op.kind === 'draw') {
    return {
      ink: { strokes: ink.strokes.filter((s) => s.id !== op.id), erased: ink.erased, undoList },
      message: 'Stroke removed',
    };
  }
  const back = new Set(op.ids);
  const erased = new Set([...ink.erased].filter((e) => !back.has(e)));
  return { ink: { strokes: ink.strokes, erased, undoList }, message: restoredText(op.ids.length) };
}

/** A pointer position in an area as fractions of its size, clamped; (0, 0) when the area is empty. */
export function pointIn(
  rect: { left: number; top: number; width: number; height: number },
  clientX: number,
  clientY: number,
): { x: number; y: number } {
  if (!(rect.width > 0) || !(rect.height > 0)) return { x: 0, y: 0 };
  return { x: clamp01((clientX - rect.left) / rect.width), y: clamp01((clientY - rect.top) / rect.height) };
}

export function pointerPressure(pointerType: string, pressure: number): number {
  return pointerType === 'mouse' ? DEFAULT_PRESSURE : normalisePressure(pressure);
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}
