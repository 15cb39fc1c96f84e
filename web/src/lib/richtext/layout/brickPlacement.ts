// Placing bricks band by band into the free stretches a covered region leaves in a column: the
// placements, their markers and the measure they are made with.
import { type Brick, type BrickStyle, DEFAULT_FONT_PX, RANK } from './bricks';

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
