// Caret, selection, hit and word geometry over a whole layout, looked up block by block: a
// position finds its block by the blocks' position spans and a point by their tops, so a caret
// or a pointer in a long document never walks every placement.
import type { Node as PMNode } from 'prosemirror-model';
import { caretRect, hitTest, selectionRects } from './placementGeometry';
import type { LayoutResult, PlacedBlock } from './lineLayout';
import type { Measure, Placement, Rect } from './brickPlacement';

// One block's placements in document coordinates, made once per laid-out block.
const translated = new WeakMap<PlacedBlock, Placement[]>();
export function blockPlacements(b: PlacedBlock): Placement[] {
  let out = translated.get(b);
  if (out === undefined) {
    out = b.placements.map((p) => ({ ...p, from: p.from + b.posOffset, to: p.to + b.posOffset, y: p.y + b.top }));
    translated.set(b, out);
  }
  return out;
}

/** The index of the last block whose key is at most `value` (0 when none is). */
function lastAtMost(blocks: readonly PlacedBlock[], value: number, key: (b: PlacedBlock) => number): number {
  let lo = 0;
  let hi = blocks.length - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (key(blocks[mid]!) <= value) ((found = mid), (lo = mid + 1));
    else hi = mid - 1;
  }
  return found;
}

/** The block holding position `pos`, or the nearest one when it lies between blocks. */
export function blockAtPos(layout: LayoutResult, pos: number): PlacedBlock | null {
  const { blocks } = layout;
  if (blocks.length === 0) return null;
  const i = lastAtMost(blocks, pos, (b) => b.from);
  const here = blocks[i]!;
  const next = blocks[i + 1];
  if (pos <= here.to || next === undefined) return here;
  return pos - here.to <= next.from - pos ? here : next;
}

/** The placements near `y`: the block whose vertical span holds it and its two neighbours, or
 *  the nearest blocks with placements when those have none. */
function placementsNearY(layout: LayoutResult, y: number): Placement[] {
  const { blocks } = layout;
  if (blocks.length === 0) return [];
  const i = lastAtMost(blocks, y, (b) => b.top);
  const near = [blocks[i - 1], blocks[i], blocks[i + 1]].flatMap((b) => (b ? blockPlacements(b) : []));
  if (near.length > 0) return near;
  for (let d = 2; d < blocks.length; d++) {
    const found = [blocks[i - d], blocks[i + d]].flatMap((b) => (b ? blockPlacements(b) : []));
    if (found.length > 0) return found;
  }
  return [];
}

export interface DrawnGeometry {
  /** The document this geometry was laid out for. */
  doc: PMNode;
  layout: LayoutResult;
  lineHeight: number;
  /** The caret at a position, in content coordinates. */
  caret(pos: number): Rect;
  /** The selection's rectangles, only for blocks overlapping [low, high) when given. */
  selection(from: number, to: number, low?: number, high?: number): Rect[];
  /** The nearest document position to a point in content coordinates. */
  hit(x: number, y: number): number | null;
  /** The placement under a point, if the point lies on one. */
  placementAt(x: number, y: number): Placement | null;
}

export function drawnGeometry(doc: PMNode, layout: LayoutResult, lineHeight: number, measure: Measure): DrawnGeometry {
  return {
    doc,
    layout,
    lineHeight,
    caret(pos) {
      const b = blockAtPos(layout, pos);
      if (b === null) return { x: 0, y: 0, width: 0, height: lineHeight };
      if (b.placements.length === 0) return { x: 0, y: b.top, width: 0, height: lineHeight };
      return caretRect(blockPlacements(b), pos, lineHeight, measure);
    },
    selection(from, to, low = -Infinity, high = Infinity) {
      const out: Rect[] = [];
      if (from >= to) return out;
      const { blocks } = layout;
      for (let i = lastAtMost(blocks, from, (b) => b.from); i < blocks.length; i++) {
        const b = blocks[i]!;
        if (b.from >= to) break;
        if (b.to < from || b.top + b.bottom <= low || b.top >= high) continue;
        out.push(...selectionRects(blockPlacements(b), from, to, measure));
      }
      return out;
    },
    hit(x, y) {
      return hitTest(placementsNearY(layout, y), x, y, measure);
    },
    placementAt(x, y) {
      return (
        placementsNearY(layout, y).find((p) => x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height) ?? null
      );
    },
  };
}

const WORD = /[\p{L}\p{N}_]/u;

/** The word (letters, digits and underscore) around a position in its text block; empty when there is none. */
export function wordRange(doc: PMNode, pos: number): { from: number; to: number } {
  const $pos = doc.resolve(pos);
  if (!$pos.parent.isTextblock) return { from: pos, to: pos };
  const start = $pos.start();
  const text = $pos.parent.textBetween(0, $pos.parent.content.size, undefined, '\uFFFC');
  let a = pos - start;
  let b = a;
  while (a > 0 && WORD.test(text[a - 1]!)) a--;
  while (b < text.length && WORD.test(text[b]!)) b++;
  return { from: start + a, to: start + b };
}
