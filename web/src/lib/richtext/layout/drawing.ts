// What the drawn text shows: the positioned pieces (bricks, highlights, selection, list markers) of
// one layout that lie within one view height above and below the visible part of the content.
import type { BrickStyle } from './bricks';
import type { LayoutResult } from './lineLayout';
import type { Rect } from './brickPlacement';

export interface DrawnBrick {
  kind: 'brick';
  /** Unique among the drawn bricks and kept while the brick stays where it is, so a redraw after
   *  an edit rewrites only the bricks that moved or changed. */
  key: string;
  /** The top of the brick's block: bricks of one block are drawn in one group, so an edit lays
   *  out again only the groups it changed. */
  group: number;
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  style: BrickStyle;
  /** Shown as a link (link colour). */
  link: boolean;
  underline: boolean;
  strike: boolean;
  atom: boolean;
}

export interface DrawnRect {
  kind: 'highlight' | 'selection' | 'hover';
  x: number;
  y: number;
  width: number;
  height: number;
  color: string | null;
}

export interface DrawnMarker {
  kind: 'marker';
  text: string;
  x: number;
  y: number;
  height: number;
}

export interface DrawnPieces {
  highlights: DrawnRect[];
  selection: DrawnRect[];
  bricks: DrawnBrick[];
  markers: DrawnMarker[];
}

export interface DrawOptions {
  scrollTop: number;
  viewHeight: number;
  /** Selection rectangles in content coordinates (empty for a collapsed selection). */
  selection?: readonly Rect[];
  /** Links look like links only while hovered. */
  hoverMode?: boolean;
  /** The link range under the pointer, if any. */
  hovered?: { from: number; to: number } | null;
}

/** The pieces to draw: only those overlapping [scrollTop − view height, scrollTop + 2 × view height). */
export function drawnPieces(layout: LayoutResult, options: DrawOptions): DrawnPieces {
  const view = Math.max(0, options.viewHeight);
  const low = options.scrollTop - view;
  const high = options.scrollTop + 2 * view;
  const within = (y: number, h: number) => y + h > low && y < high;
  const hovered = options.hovered ?? null;
  const out: DrawnPieces = { highlights: [], selection: [], bricks: [], markers: [] };
  const keys = new Set<string>();
  // Blocks follow one another down the page (each starts where the one before it ends), so the
  // first one reaching into the drawn band is found by halving, and the walk stops below the band.
  const blocks = layout.blocks;
  let lo = 0;
  let hi = blocks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (blocks[mid]!.top + blocks[mid]!.bottom > low) hi = mid;
    else lo = mid + 1;
  }
  for (let k = lo; k < blocks.length; k++) {
    const block = blocks[k]!;
    if (block.top >= high) break;
    if (!within(block.top, block.bottom)) continue;
    for (const p of block.placements) {
      const y = p.y + block.top;
      if (!within(y, p.height)) continue;
      const from = p.from + block.posOffset;
      const to = p.to + block.posOffset;
      const isLink = p.style.link !== null || p.style.notebookLink;
      const underHover = hovered !== null && isLink && from < hovered.to && to > hovered.from;
      if (p.style.highlight)
        out.highlights.push({
          kind: 'highlight',
          x: p.x,
          y,
          width: p.width,
          height: p.height,
          color: p.style.highlight,
        });
      if (underHover && options.hoverMode)
        out.highlights.push({ kind: 'hover', x: p.x, y, width: p.width, height: p.height, color: null });
      if (p.kind === 'space' || p.text === '') continue;
      const linkShown = isLink && (!options.hoverMode || underHover);
      let key = `${p.x},${y}`;
      for (let k = 1; keys.has(key); k++) key = `${p.x},${y},${k}`;
      keys.add(key);
      out.bricks.push({
        kind: 'brick',
        key,
        group: block.top,
        text: p.text,
        x: p.x,
        y,
        width: p.width,
        height: p.height,
        style: p.style,
        link: isLink,
        underline: p.style.underline || linkShown,
        strike: p.style.strike,
        atom: p.atom,
      });
    }
  }
  for (const r of options.selection ?? []) {
    if (r.width > 0 && within(r.y, r.height)) out.selection.push({ kind: 'selection', ...r, color: null });
  }
  for (const m of layout.markers) {
    if (within(m.y, m.height)) out.markers.push({ kind: 'marker', text: m.text, x: m.x, y: m.y, height: m.height });
  }
  return out;
}
