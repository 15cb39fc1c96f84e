// The caret, selection and hit geometry over one run of placements.
import { type Measure, type Placement, type Rect } from './brickPlacement';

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
