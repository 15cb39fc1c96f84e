// Pure rules of layout mode and the page actions: visibility on the sheet, auto-layout of blocks,
// the new-canvas cascade, caption rectangles and the frame appearance setting.
import { parseSettings, type Rect } from './instance';
import type { InstanceDto } from '../ipc/commands.gen';

export type Visibility = 'hidden' | 'off-sheet' | 'tiny' | 'ok';

export function visibilityOf(dto: InstanceDto, sheetW: number, sheetH: number): Visibility {
  if (parseSettings(dto.settings).hidden === true) return 'hidden';
  if (dto.x + dto.width <= 0 || dto.y + dto.height <= 0 || dto.x >= sheetW || dto.y >= sheetH) return 'off-sheet';
  if (dto.width < 24 || dto.height < 24) return 'tiny';
  return 'ok';
}

/** Where "Bring on-page" puts an off-sheet canvas. */
export function bringOnPage(r: Rect, sheetW: number, sheetH: number): { x: number; y: number } {
  return {
    x: Math.min(Math.max(0, r.x), Math.max(0, sheetW - r.width)),
    y: Math.min(Math.max(0, r.y), Math.max(0, sheetH - r.height)),
  };
}

export type RevealEdge = 'left' | 'top' | 'right' | 'bottom';

/** The sheet edge an off-sheet canvas left by and the marker's offset along it. */
export function revealMarker(r: Rect, sheetW: number, sheetH: number): { edge: RevealEdge; offset: number } {
  const edge: RevealEdge =
    r.x + r.width <= 0 ? 'left' : r.y + r.height <= 0 ? 'top' : r.x >= sheetW ? 'right' : 'bottom';
  const vertical = edge === 'left' || edge === 'right';
  const length = vertical ? sheetH : sheetW;
  return { edge, offset: Math.min(Math.max(0, vertical ? r.y : r.x), Math.max(0, length - 24)) };
}

export type AutoLayoutOp = 'tidy' | 'tight' | 'grid' | 'rows' | 'columns';
export const AUTO_LAYOUT_ROWS: { op: AutoLayoutOp; label: string; hint: string; word: string }[] = [
  { op: 'tidy', label: 'Tidy', hint: 'Keeps every size; moves the least to remove overlaps', word: 'Tidied' },
  { op: 'tight', label: 'Tight', hint: 'Stacked and touching — for forms, where fields abut', word: 'Stacked tight:' },
  { op: 'grid', label: 'Grid', hint: 'Uniform cells, row by row — resizes every canvas', word: 'Arranged in a grid:' },
  { op: 'rows', label: 'Rows', hint: 'Full width, stacked — keeps each height', word: 'Stacked in rows:' },
  {
    op: 'columns',
    label: 'Columns',
    hint: 'Side by side, equal widths — keeps each height',
    word: 'Arranged in columns:',
  },
];
export const LAYOUT_GAP = 16;
export const LAYOUT_MARGIN = 24;
export const LAYOUT_MIN = 80;
export const LAYOUT_PAGE_WIDTH = 960;

export interface Block extends Rect {
  id: string;
}

/** New rectangles for the blocks (same ids), laid out on a page `pageWidth` wide. */
export function layoutBlocks(op: AutoLayoutOp, blocks: readonly Block[], pageWidth: number): Map<string, Rect> {
  const W = Math.max(LAYOUT_MIN, (pageWidth > 0 ? pageWidth : LAYOUT_PAGE_WIDTH) - 2 * LAYOUT_MARGIN);
  const size = (n: number) => (Number.isFinite(n) && n > 0 ? n : LAYOUT_MIN);
  const ordered = [...blocks].sort((a, b) => a.y - b.y || a.x - b.x || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const out = new Map<string, Rect>();
  const n = ordered.length;
  if (op === 'grid') {
    const columns = Math.max(
      1,
      Math.min(Math.ceil(Math.sqrt(n)), Math.floor((W + LAYOUT_GAP) / (LAYOUT_MIN + LAYOUT_GAP))),
    );
    const cellW = Math.max(LAYOUT_MIN, (W - LAYOUT_GAP * (columns - 1)) / columns);
    const cellH = Math.max(LAYOUT_MIN, ...ordered.map((b) => size(b.height)));
    ordered.forEach((b, k) => {
      const col = k % columns;
      const row = Math.floor(k / columns);
      out.set(b.id, {
        x: LAYOUT_MARGIN + col * (cellW + LAYOUT_GAP),
        y: LAYOUT_MARGIN + row * (cellH + LAYOUT_GAP),
        width: cellW,
        height: cellH,
      });
    });
  } else if (op === 'rows' || op === 'tight') {
    let y = LAYOUT_MARGIN;
    for (const b of ordered) {
      const h = size(b.height);
      out.set(b.id, { x: LAYOUT_MARGIN, y, width: op === 'rows' ? W : size(b.width), height: h });
      y += h + (op === 'rows' ? LAYOUT_GAP : 0);
    }
  } else if (op === 'columns') {
    const w = Math.max(LAYOUT_MIN, (W - LAYOUT_GAP * (n - 1)) / n);
    ordered.forEach((b, k) =>
      out.set(b.id, { x: LAYOUT_MARGIN + k * (w + LAYOUT_GAP), y: LAYOUT_MARGIN, width: w, height: size(b.height) }),
    );
  } else {
    let x = LAYOUT_MARGIN;
    let y = LAYOUT_MARGIN;
    let rowHeight = 0;
    let inRow = 0;
    for (const b of ordered) {
      const w = size(b.width);
      const h = size(b.height);
      if (inRow > 0 && x + w > LAYOUT_MARGIN + W) {
        x = LAYOUT_MARGIN;
        y += rowHeight + LAYOUT_GAP;
        rowHeight = 0;
        inRow = 0;
      }
      out.set(b.id, { x, y, width: w, height: h });
      x += w + LAYOUT_GAP;
      rowHeight = Math.max(rowHeight, h);
      inRow++;
    }
  }
  return out;
}

/** A group block: the members' bounding box (missing numbers count as 0). */
export function boundingBox(rects: readonly Rect[]): Rect {
  const n = (v: number) => (Number.isFinite(v) ? v : 0);
  const x = Math.min(...rects.map((r) => n(r.x)));
  const y = Math.min(...rects.map((r) => n(r.y)));
  const right = Math.max(...rects.map((r) => n(r.x) + n(r.width)));
  const bottom = Math.max(...rects.map((r) => n(r.y) + n(r.height)));
  return { x, y, width: right - x, height: bottom - y };
}

/** Where the next new canvas goes on a page that shows `shown` canvases. */
export function newCanvasPlacement(shown: number): { x: number; y: number } {
  const at = 40 + (shown % 8) * 16;
  return { x: at, y: at };
}

export type CaptionPlacement =
  'bottom' | 'top' | 'corner-tl' | 'corner-tr' | 'corner-bl' | 'corner-br' | 'movie' | 'user';
export const CAPTION_PLACEMENTS: {
  placement: CaptionPlacement;
  label: string;
  align: 'left' | 'center' | 'right' | null;
}[] = [
  { placement: 'bottom', label: 'Along Bottom', align: 'center' },
  { placement: 'top', label: 'Along Top', align: 'center' },
  { placement: 'corner-tl', label: 'Top-Left', align: 'left' },
  { placement: 'corner-tr', label: 'Top-Right', align: 'right' },
  { placement: 'corner-bl', label: 'Bottom-Left', align: 'left' },
  { placement: 'corner-br', label: 'Bottom-Right', align: 'right' },
  { placement: 'movie', label: 'Movie', align: 'center' },
  { placement: 'user', label: 'User-Placeable', align: null },
];
export const CAPTION_HEIGHT = 48;

export function isCaptionPlacement(v: unknown): v is CaptionPlacement {
  return CAPTION_PLACEMENTS.some((p) => p.placement === v);
}

/** The caption's setting, or null when the canvas is no caption. */
export function captionInfo(dto: InstanceDto | undefined): { anchor: string; placement: CaptionPlacement } | null {
  if (!dto) return null;
  const c = parseSettings(dto.settings).caption as { anchor?: unknown; placement?: unknown } | undefined;
  if (
    !c ||
    typeof c !== 'object' ||
    typeof c.anchor !== 'string' ||
    c.anchor === '' ||
    !isCaptionPlacement(c.placement)
  )
    return null;
  return { anchor: c.anchor, placement: c.placement };
}

/** The caption's rectangle over the picture, or null for `user`. */
export function captionRect(picture: Rect, placement: CaptionPlacement, captionHeight: number): Rect | null {
  if (placement === 'user') return null;
  const x = Math.round(picture.x);
  const y = Math.round(picture.y);
  const w = Math.max(1, Math.round(picture.width));
  const h = Math.max(1, Math.round(picture.height));
  const i = Math.min(captionHeight > 0 ? captionHeight : CAPTION_HEIGHT, h);
  if (placement === 'bottom') return { x, y: y + h - i, width: w, height: i };
  if (placement === 'top') return { x, y, width: w, height: i };
  const clamp = (r: Rect): Rect => ({
    ...r,
    x: Math.max(x, Math.min(r.x, x + w - r.width)),
    y: Math.max(y, Math.min(r.y, y + h - i)),
  });
  if (placement === 'movie') {
    const s = Math.min(Math.max(1, Math.round(w * 0.7)), w);
    return clamp({ x: x + Math.round((w - s) / 2), y: y + h - i - 24, width: s, height: i });
  }
  const o = Math.min(Math.max(1, Math.round(w * 0.45)), w);
  const at: Record<string, [number, number]> = {
    'corner-tl': [x + 8, y + 8],
    'corner-tr': [x + w - o - 8, y + 8],
    'corner-bl': [x + 8, y + h - i - 8],
    'corner-br': [x + w - o - 8, y + h - i - 8],
  };
  const [cx, cy] = at[placement]!;
  return clamp({ x: cx, y: cy, width: o, height: i });
}

export type FrameColorToken = 'border' | 'border-strong' | 'accent' | 'text';
export type FrameShadow = 'none' | 'soft' | 'medium' | 'deep';
export interface FrameAppearance {
  width: number;
  color: string;
  shadow: FrameShadow;
}
export const DEFAULT_FRAME: FrameAppearance = { width: 1, color: 'border', shadow: 'none' };
const TOKENS: FrameColorToken[] = ['border', 'border-strong', 'accent', 'text'];
const SHADOWS: FrameShadow[] = ['none', 'soft', 'medium', 'deep'];

/** A colour text as #rrggbb, or null. */
export function normaliseFrameColor(text: string): string | null {
  const t = text.trim().toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(t)) return t;
  if (/^#[0-9a-f]{3}$/.test(t)) return '#' + [...t.slice(1)].map((d) => d + d).join('');
  return null;
}

export function readFrameAppearance(value: unknown): FrameAppearance {
  const v = (value !== null && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const width = typeof v.width === 'number' && [1, 2, 3, 4].includes(v.width) ? v.width : 1;
  let color = 'border';
  if (typeof v.color === 'string')
    color = (TOKENS as string[]).includes(v.color) ? v.color : (normaliseFrameColor(v.color) ?? 'border');
  const shadow = (SHADOWS as string[]).includes(v.shadow as string) ? (v.shadow as FrameShadow) : 'none';
  return { width, color, shadow };
}

/** The stored form: only what differs from the default; null (remove the key) when all is default. */
export function frameAppearanceSetting(a: FrameAppearance): Record<string, unknown> | null {
  const r = readFrameAppearance(a);
  const out: Record<string, unknown> = {};
  if (r.width !== 1) out.width = r.width;
  if (r.color !== 'border') out.color = r.color;
  if (r.shadow !== 'none') out.shadow = r.shadow;
  return Object.keys(out).length === 0 ? null : out;
}

const SHADOW_CSS: Record<FrameShadow, string | null> = {
  none: null,
  soft: 'inset 0 1px 3px var(--vx-border-strong)',
  medium: 'inset 0 1px 6px var(--vx-border-strong)',
  deep: 'inset 0 2px 10px var(--vx-border-strong)',
};

/** The frame's CSS custom properties. */
export function frameCssVars(a: FrameAppearance): string {
  const parts: string[] = [];
  if (a.width !== 1) parts.push(`--vx-frame-width: ${a.width}px`);
  if (a.color !== 'border')
    parts.push(`--vx-frame-color: ${a.color.startsWith('#') ? a.color : `var(--vx-${a.color})`}`);
  const shadow = SHADOW_CSS[a.shadow];
  if (shadow) parts.push(`--vx-frame-shadow: ${shadow}`);
  return parts.join('; ');
}
