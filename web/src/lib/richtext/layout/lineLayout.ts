// The whole document laid out block by block (uncovered blocks from a cache) over the brick
// placement.
import type { Node as PMNode } from 'prosemirror-model';
import { type BlockStart, type Brick, childBlocks, styleOf, type TextBlock, textBlockBricks } from './bricks';
import {
  brickHeight,
  CACHE_PLACEMENTS,
  layoutBricks,
  LIST_INDENT,
  type Marker,
  MARKER_GAP,
  type Measure,
  type Placement,
  type Rect,
} from './brickPlacement';

// ── The whole document ────────────────────────────────────────────────────────────────────────

/** One block's placements (shared with the cache) and where they go in the document. */
export interface PlacedBlock {
  top: number;
  posOffset: number;
  placements: readonly Placement[];
  bottom: number;
  /** The document positions the block's content spans. */
  from: number;
  to: number;
}

export interface LayoutResult {
  /** Every placement in document coordinates, made on first read. */
  readonly placements: Placement[];
  blocks: PlacedBlock[];
  markers: Marker[];
  contentHeight: number;
  contentWidth: number;
  textHeight: number;
  textWidth: number;
  stats: { blocksLaidOut: number; blocksReused: number };
}

export interface LayoutInput {
  doc: PMNode;
  covered: readonly Rect[];
  width: number;
  height: number;
  lineHeight: number;
  gutter: number;
  cacheKey: string;
  measure: Measure;
}

interface CachedBlock {
  /** The document position the block's placements were laid out at. */
  base: number;
  placements: Placement[];
  /** The lowest bottom and the largest right edge of the placements. */
  low: number;
  right: number;
  first: { y: number; height: number } | null;
  bottom: number;
}

/** One text block of the last layout, kept so the next layout of an edited document can keep the
 *  blocks before the edit as they are and move those after it instead of placing them again. */
interface LaidBlock {
  node: PMNode;
  pos: number;
  start: BlockStart;
  placed: PlacedBlock;
  marker: Marker | null;
  /** The block's lowest bottom (−1: nothing placed) and largest right edge, its marker included. */
  low: number;
  right: number;
  /** Placed around a covered region rather than taken from the uncovered layout. */
  aroundCovers: boolean;
}

interface LastLayout {
  doc: PMNode;
  settings: string;
  covered: readonly Rect[];
  measure: Measure;
  laid: LaidBlock[];
  /** Per child of the document, the index of its first text block in `laid` (one more entry at the end). */
  childFirst: number[];
}

/** Uncovered block layouts, oldest evicted first while they hold more than the placement budget. */
export class BlockLayoutCache {
  #entries = new Map<string, CachedBlock>();
  #total = 0;
  /** The last key each block node was laid out under, so an unchanged node skips building its key. */
  readonly byNode = new WeakMap<
    PMNode,
    { settings: string; indent: number; align: string; marker: string | null; key: string }
  >();
  /** The last whole layout made through this cache. */
  last: LastLayout | null = null;
  constructor(readonly budget = CACHE_PLACEMENTS) {}
  get(key: string): CachedBlock | undefined {
    return this.#entries.get(key);
  }
  set(key: string, value: CachedBlock): void {
    const old = this.#entries.get(key);
    if (old) this.#total -= old.placements.length;
    this.#entries.delete(key);
    this.#entries.set(key, value);
    this.#total += value.placements.length;
    for (const [k, v] of this.#entries) {
      if (this.#total <= this.budget || k === key) break;
      this.#entries.delete(k);
      this.#total -= v.placements.length;
    }
  }
  clear(): void {
    this.#entries.clear();
    this.#total = 0;
    this.last = null;
  }
}

// A block's JSON, kept per node: unchanged blocks are the same node objects from one state to the next.
const blockJson = new WeakMap<PMNode, string>();
function jsonOf(node: PMNode): string {
  let text = blockJson.get(node);
  if (text === undefined) {
    text = JSON.stringify(node.toJSON());
    blockJson.set(node, text);
  }
  return text;
}

const sameRects = (a: readonly Rect[], b: readonly Rect[]) =>
  a.length === b.length &&
  a.every((r, k) => r.x === b[k]!.x && r.y === b[k]!.y && r.width === b[k]!.width && r.height === b[k]!.height);

const edges = (ps: readonly Placement[]) => {
  let low = -1;
  let right = 0;
  for (const p of ps) {
    low = Math.max(low, p.y + p.height);
    right = Math.max(right, p.x + p.width);
  }
  return { low, right };
};

export function layoutDocument(input: LayoutInput, cache: BlockLayoutCache): LayoutResult {
  const { covered, width: w, gutter, measure, doc } = input;
  const stats = { blocksLaidOut: 0, blocksReused: 0 };
  // The settings every block shares, joined once per layout.
  const settings = `${input.cacheKey}|${w}|${gutter}|${input.lineHeight}`;
  const coveredAt = (top: number, bottom: number) =>
    covered.some((r) => r.width > 0 && r.height > 0 && r.y < top + bottom && r.y + r.height > top);

  const layBlock = (node: PMNode, pos: number, start: BlockStart, top: number): LaidBlock => {
    const indent = start.indentLevel * LIST_INDENT;
    const base = pos + 1;
    const known = cache.byNode.get(node);
    let key: string;
    if (
      known &&
      known.settings === settings &&
      known.indent === indent &&
      known.align === start.align &&
      known.marker === start.marker
    )
      key = known.key;
    else {
      key = `${settings}|${indent}|${start.align}|${start.marker ?? ''}|${jsonOf(node)}`;
      cache.byNode.set(node, { settings, indent, align: start.align, marker: start.marker, key });
    }
    let bricks: Brick[] | null = null;
    let widths: number[] = [];
    let heights: number[] = [];
    const prepare = (): Brick[] => {
      if (bricks === null) {
        bricks = textBlockBricks(node, pos, start);
        measure.prepare?.(bricks);
        widths = bricks.map((k) => Math.max(0, Math.ceil(measure(k.text, k.style))));
        heights = bricks.map((k) => brickHeight(k.style));
      }
      return bricks;
    };
    let block = cache.get(key);
    let offset = 0;
    if (block) {
      stats.blocksReused++;
      offset = base - block.base;
    } else {
      const laid = layoutBricks(prepare(), widths, heights, [], w, gutter);
      block = {
        base,
        placements: laid.placements,
        ...edges(laid.placements),
        first: laid.firstLines.get(0) ?? null,
        bottom: laid.bottom,
      };
      cache.set(key, block);
      stats.blocksLaidOut++;
    }
    let result = block;
    const aroundCovers = coveredAt(top, block.bottom);
    if (aroundCovers) {
      const local = covered.map((r) => ({ ...r, y: r.y - top }));
      const laid = layoutBricks(prepare(), widths, heights, local, w, gutter);
      result = {
        base,
        placements: laid.placements,
        ...edges(laid.placements),
        first: laid.firstLines.get(0) ?? null,
        bottom: laid.bottom,
      };
      offset = 0;
      stats.blocksLaidOut++;
    }
    let low = result.low >= 0 ? top + result.low : -1;
    let right = result.right;
    let marker: Marker | null = null;
    if (start.marker !== null && result.first) {
      const markerWidth = Math.ceil(measure(start.marker, styleOf(node.firstChild?.marks ?? [], null)));
      marker = {
        x: Math.max(0, indent - MARKER_GAP - markerWidth),
        y: result.first.y + top,
        height: result.first.height,
        text: start.marker,
      };
      low = Math.max(low, marker.y + marker.height);
      right = Math.max(right, marker.x);
    }
    const placed = {
      top,
      posOffset: offset,
      placements: result.placements,
      bottom: result.bottom,
      from: base,
      to: pos + node.nodeSize - 1,
    };
    return { node, pos, start, placed, marker, low, right, aroundCovers };
  };

  // An edit changes a run of the document's children: the children before it keep their blocks
  // as they were, those after it keep their placements, moved by the change in height and size.
  const last = cache.last;
  const children = doc.childCount;
  let head = 0;
  let tail = 0;
  if (last && last.settings === settings && last.measure === measure && sameRects(last.covered, covered)) {
    const before = last.doc;
    const n = Math.min(before.childCount, children);
    while (head < n && before.child(head) === doc.child(head)) head++;
    while (tail < n - head && before.child(before.childCount - 1 - tail) === doc.child(children - 1 - tail)) tail++;
  }
  const laid: LaidBlock[] = [];
  const childFirst: number[] = [];
  let top = 0;
  let offset = 0;
  if (head > 0) {
    const kept = last!.childFirst[head]!;
    for (let k = 0; k < kept; k++) laid.push(last!.laid[k]!);
    for (let c = 0; c < head; c++) {
      childFirst.push(last!.childFirst[c]!);
      offset += doc.child(c).nodeSize;
    }
    stats.blocksReused += kept;
    if (kept > 0) top = laid[kept - 1]!.placed.top + laid[kept - 1]!.placed.bottom;
  }
  const blocks: TextBlock[] = [];
  for (let c = head; c < children - tail; c++) {
    childFirst.push(laid.length + blocks.length);
    const child = doc.child(c);
    childBlocks(child, offset, blocks);
    offset += child.nodeSize;
  }
  for (const { node, pos, start } of blocks) {
    const one = layBlock(node, pos, start, top);
    laid.push(one);
    top += one.placed.bottom;
  }
  if (tail > 0) {
    const before = last!;
    const shiftPos = doc.content.size - before.doc.content.size;
    const firstChild = before.doc.childCount - tail;
    const shiftIndex = laid.length - before.childFirst[firstChild]!;
    for (let c = firstChild; c < before.doc.childCount; c++) childFirst.push(before.childFirst[c]! + shiftIndex);
    for (let k = before.childFirst[firstChild]!; k < before.laid.length; k++) {
      const old = before.laid[k]!;
      const dy = top - old.placed.top;
      let one: LaidBlock;
      if (dy === 0 && shiftPos === 0) {
        one = old;
        stats.blocksReused++;
      } else if (!old.aroundCovers && !coveredAt(top, old.placed.bottom)) {
        const p = old.placed;
        one = {
          ...old,
          pos: old.pos + shiftPos,
          placed: {
            top,
            posOffset: p.posOffset + shiftPos,
            placements: p.placements,
            bottom: p.bottom,
            from: p.from + shiftPos,
            to: p.to + shiftPos,
          },
          marker: old.marker && { ...old.marker, y: old.marker.y + dy },
          low: old.low >= 0 ? old.low + dy : -1,
        };
        stats.blocksReused++;
      } else one = layBlock(old.node, old.pos + shiftPos, old.start, top);
      laid.push(one);
      top += one.placed.bottom;
    }
  }
  childFirst.push(laid.length);
  // A copy: the caller may change its covered list in place before the next layout.
  cache.last = {
    doc,
    settings,
    covered: covered.map((r) => ({ x: r.x, y: r.y, width: r.width, height: r.height })),
    measure,
    laid,
    childFirst,
  };

  const placedBlocks: PlacedBlock[] = new Array(laid.length);
  const markers: Marker[] = [];
  let low = -1;
  let right = 0;
  for (let k = 0; k < laid.length; k++) {
    const one = laid[k]!;
    placedBlocks[k] = one.placed;
    if (one.marker) markers.push(one.marker);
    if (one.low > low) low = one.low;
    if (one.right > right) right = one.right;
  }
  const textHeight = low < 0 ? 0 : low + input.lineHeight;
  const textWidth = right;
  let flat: Placement[] | null = null;
  return {
    get placements(): Placement[] {
      flat ??= placedBlocks.flatMap((b) =>
        b.placements.map((p) => ({ ...p, from: p.from + b.posOffset, to: p.to + b.posOffset, y: p.y + b.top })),
      );
      return flat;
    },
    blocks: placedBlocks,
    markers,
    textHeight,
    textWidth,
    contentHeight: Math.max(textHeight, input.height),
    contentWidth: Math.max(textWidth, input.width),
    stats,
  };
}
