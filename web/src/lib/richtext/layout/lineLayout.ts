// Placing bricks band by band into the free stretches a covered region leaves in a column, the
// whole document block by block (uncovered blocks from a cache), and the caret, selection and hit
// geometry over the placements.
import type { Node as PMNode } from 'prosemirror-model';
import {
  childBlocks,
  DEFAULT_FONT_PX,
  RANK,
  styleOf,
  textBlockBricks,
  type BlockStart,
  type Brick,
  type BrickStyle,
  type TextBlock,
} from './bricks';

export const BAND_CAP = 100_000;
export const BAND_CAP_TEXT = 'layoutBricks: band cap exceeded (termination invariant violated)';
export const LIST_INDENT = 24;
export const MARKER_GAP = 6;
export const CACHE_PLACEMENTS = 400_000;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Placement {
  text: string;
  kind: Brick['kind'];
  from: number;
  to: number;
  style: BrickStyle;
  atom: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
  overflow: boolean;
}

export interface Marker {
  x: number;
  y: number;
  height: number;
  text: string;
}

export type Measure = ((text: string, style: BrickStyle) => number) & {
  /** Measures a block's bricks together ahead of the one-by-one calls, where that is cheaper. */
  prepare?: (bricks: readonly { text: string; style: BrickStyle }[]) => void;
};

export const brickHeight = (style: BrickStyle): number =>
  Math.max(1, Math.round((style.fontSizePx ?? DEFAULT_FONT_PX) * 1.5));

/** The free x-intervals of a band [top, top + height) in a column of width w, cut to start at the indent. */
export function freeSegments(
  covered: readonly Rect[],
  w: number,
  top: number,
  height: number,
  indent: number,
): { start: number; end: number; coveredLeft: boolean; coveredRight: boolean }[] {
  const taken = covered
    .filter((r) => r.width > 0 && r.height > 0 && r.y < top + height && r.y + r.height > top)
    .map((r) => [Math.max(0, r.x), Math.min(w, r.x + r.width)] as [number, number])
    .filter(([a, b]) => b > a)
    .sort((p, q) => p[0] - q[0]);
  const merged: [number, number][] = [];
  for (const t of taken) {
    const last = merged.at(-1);
    if (last && t[0] <= last[1]) last[1] = Math.max(last[1], t[1]);
    else merged.push([t[0], t[1]]);
  }
  const out: { start: number; end: number; coveredLeft: boolean; coveredRight: boolean }[] = [];
  let x = 0;
  let leftCovered = false;
  for (const [a, b] of merged) {
    if (a > x) out.push({ start: x, end: a, coveredLeft: leftCovered, coveredRight: true });
    x = Math.max(x, b);
    leftCovered = true;
  }
  if (x < w) out.push({ start: x, end: w, coveredLeft: leftCovered, coveredRight: false });
  return out
    .filter((s) => s.end > indent)
    .map((s) => (s.start < indent ? { ...s, start: indent, coveredLeft: false } : s));
}

export interface BrickLayout {
  placements: Placement[];
  /** Per block start index: the y and height of its first placed brick. */
  firstLines: Map<number, { y: number; height: number }>;
  bottom: number;
}

/** Places the bricks (their widths and heights given) into the column around the covered region. */
export function layoutBricks(
  bricks: readonly Brick[],
  widths: readonly number[],
  heights: readonly number[],
  covered: readonly Rect[],
  w: number,
  gutter: number,
  top0 = 0,
): BrickLayout {
  const n = bricks.length;
  const placements: Placement[] = [];
  const firstLines = new Map<number, { y: number; height: number }>();
  const startsBlock = (k: number) => k < n && bricks[k]!.blockStart !== null;
  const breakable = (k: number) => k >= n || startsBlock(k) || bricks[k]!.breakRankBefore !== null;
  let top = top0;
  let i = 0;
  let bands = 0;
  let align = 'left';
  let indent = 0;
  while (i < n) {
    if (++bands > BAND_CAP) throw new Error(BAND_CAP_TEXT);
    if (startsBlock(i)) {
      const b = bricks[i]!.blockStart!;
      align = b.align;
      indent = Math.max(0, Math.min(w - 1, Math.min(b.indentLevel * LIST_INDENT, w - 48)));
    }
    let bandHeight = heights[i]!;
    let band: { placed: Placement[]; next: number };
    for (;;) {
      band = fillBand(i, top, bandHeight);
      const tallest = Math.max(0, ...band.placed.map((p) => p.height));
      if (tallest <= bandHeight) break;
      bandHeight = tallest;
    }
    if (band.placed.length > 0) bandHeight = Math.max(...band.placed.map((p) => p.height));
    for (const p of band.placed) {
      p.y = top;
      p.height = bandHeight;
      placements.push(p);
    }
    for (let k = i; k < band.next; k++)
      if (startsBlock(k) && !firstLines.has(k) && band.placed.length > 0)
        firstLines.set(k, { y: top, height: bandHeight });
    top += bandHeight;
    i = band.next;
  }
  return { placements, firstLines, bottom: top };

  function fillBand(start: number, top: number, height: number): { placed: Placement[]; next: number } {
    const placed: Placement[] = [];
    let j = start;
    const blockEnd = (k: number) => k >= n || (k > start && startsBlock(k));
    for (const seg of freeSegments(covered, w, top, height, indent)) {
      if (blockEnd(j)) break;
      const us = seg.start + (seg.coveredLeft ? gutter : 0);
      const ue = seg.end - (seg.coveredRight ? gutter : 0);
      if (ue <= us) continue;
      const segPlaced: Placement[] = [];
      const candidates: { at: number; rank: number; count: number }[] = [];
      let x = us;
      let forced = false;
      let k = j;
      while (!blockEnd(k)) {
        if (segPlaced.length === 0 && bricks[k]!.kind === 'space') {
          k++;
          j = k;
          continue;
        }
        let end = k + 1;
        while (!blockEnd(end) && !breakable(end)) end++;
        let runWidth = 0;
        for (let m = k; m < end; m++) runWidth += widths[m]!;
        if (x + runWidth <= ue) {
          for (let m = k; m < end; m++) {
            segPlaced.push(place(m, x, false));
            x += widths[m]!;
          }
          k = end;
          candidates.push({
            at: end,
            rank: blockEnd(end) ? RANK.whitespace : (bricks[end]!.breakRankBefore ?? 0),
            count: segPlaced.length,
          });
          continue;
        }
        if (segPlaced.length > 0) break;
        if (runWidth > w - indent) {
          for (let m = k; m < end; m++) {
            segPlaced.push(place(m, x, true));
            x += widths[m]!;
          }
          k = end;
          forced = true;
        }
        break;
      }
      if (segPlaced.length === 0) continue;
      if (!forced && !blockEnd(k)) {
        let best = candidates[0]!;
        for (const c of candidates) if (c.rank >= best.rank) best = c;
        segPlaced.length = best.count;
        k = best.at;
      }
      alignSegment(segPlaced, ue, blockEnd(k));
      placed.push(...segPlaced);
      j = k;
    }
    return { placed, next: j === start && placed.length === 0 ? start : j };
  }

  function place(m: number, x: number, overflow: boolean): Placement {
    const b = bricks[m]!;
    return {
      text: b.text,
      kind: b.kind,
      from: b.from,
      to: b.to,
      style: b.style,
      atom: b.atom,
      x,
      y: 0,
      width: widths[m]!,
      height: heights[m]!,
      overflow,
    };
  }

  function alignSegment(seg: Placement[], end: number, lastLine: boolean): void {
    const last = seg.at(-1)!;
    const slack = end - (last.x + last.width);
    if (slack <= 0) return;
    if (align === 'right' || align === 'center') {
      const d = align === 'right' ? slack : Math.floor(slack / 2);
      for (const p of seg) p.x += d;
    } else if (align === 'justify' && !lastLine) {
      const gaps = seg
        .map((p, k) => (p.kind === 'space' && k + 1 < seg.length && seg[k + 1]!.kind !== 'space' ? k : -1))
        .filter((k) => k >= 0);
      let shift = 0;
      gaps.forEach((g, idx) => {
        const nextShift = idx === gaps.length - 1 ? slack : Math.round((slack * (idx + 1)) / gaps.length);
        for (let m = g + 1; m < seg.length; m++) seg[m]!.x += nextShift - shift;
        shift = nextShift;
      });
    }
  }
}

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

// ── Caret, selection and hit testing ──────────────────────────────────────────────────────────

/** The x of position p inside a placement (atoms have only their two edges). */
function offsetX(p: Placement, pos: number, measure: Measure): number {
  if (pos <= p.from) return p.x;
  if (pos >= p.to) return p.x + p.width;
  if (p.atom) return p.x;
  return p.x + measure(p.text.slice(0, pos - p.from), p.style);
}

export function caretRect(placements: readonly Placement[], pos: number, lineHeight: number, measure: Measure): Rect {
  if (placements.length === 0) return { x: 0, y: 0, width: 0, height: lineHeight };
  const at = (p: Placement, x: number): Rect => ({ x, y: p.y, width: 0, height: p.height || lineHeight });
  const inside = placements.find((p) => p.from <= pos && pos < p.to);
  if (inside) return at(inside, offsetX(inside, pos, measure));
  const ending = placements.filter((p) => p.to === pos).at(-1);
  if (ending) return at(ending, ending.x + ending.width);
  const starting = placements.find((p) => p.from === pos);
  if (starting) return at(starting, starting.x);
  let best = placements[0]!;
  let dist = Infinity;
  for (const p of placements) {
    const d = Math.min(Math.abs(p.from - pos), Math.abs(p.to - pos));
    if (d < dist) ((dist = d), (best = p));
  }
  return at(best, pos <= best.from ? best.x : best.x + best.width);
}

export function selectionRects(placements: readonly Placement[], from: number, to: number, measure: Measure): Rect[] {
  const out: Rect[] = [];
  for (const p of placements) {
    if (p.to <= from || p.from >= to) continue;
    const a = p.atom ? p.x : offsetX(p, Math.max(from, p.from), measure);
    const b = p.atom ? p.x + p.width : offsetX(p, Math.min(to, p.to), measure);
    out.push({ x: a, y: p.y, width: b - a, height: p.height });
  }
  return out;
}

/** The document position nearest a point: the nearest line, its nearest placement, the nearest edge. */
export function hitTest(placements: readonly Placement[], x: number, y: number, measure: Measure): number | null {
  if (placements.length === 0) return null;
  let lineY = placements[0]!.y;
  let best = Infinity;
  for (const p of placements) {
    const d = Math.abs(p.y + p.height / 2 - y);
    if (d < best) ((best = d), (lineY = p.y));
  }
  const line = placements.filter((p) => p.y === lineY);
  let target = line[0]!;
  let near = Infinity;
  for (const p of line) {
    const d = x < p.x ? p.x - x : x > p.x + p.width ? x - p.x - p.width : 0;
    if (d < near) ((near = d), (target = p));
  }
  if (target.atom) return x < target.x + target.width / 2 ? target.from : target.to;
  let pos = target.from;
  let gap = Infinity;
  for (let k = 0; k <= target.to - target.from; k++) {
    const d = Math.abs(offsetX(target, target.from + k, measure) - x);
    if (d < gap) ((gap = d), (pos = target.from + k));
  }
  return pos;
}
