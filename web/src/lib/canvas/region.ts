// A set of axis-aligned rectangles held as a normalised list of disjoint rectangles, with the set
// operations the page's occlusion needs. Every operation cuts the plane along all the edges
// involved and keeps the cells its rule admits, merged into rows and then downwards.
import type { Rect } from './instance';

export type RegionKind = 'empty' | 'rect' | 'rect_list' | 'path' | 'mask';

export class RegionError extends Error {
  constructor(
    readonly code: 'InvalidRect' | 'UnsupportedRegionKind',
    message: string,
  ) {
    super(message);
  }
}

function checkRect(r: Rect): void {
  if (![r.x, r.y, r.width, r.height].every(Number.isFinite)) {
    throw new RegionError(
      'InvalidRect',
      `Rect coordinates must be finite numbers (got x=${r.x}, y=${r.y}, width=${r.width}, height=${r.height})`,
    );
  }
  if (r.width < 0 || r.height < 0) {
    throw new RegionError(
      'InvalidRect',
      `Rect width/height must be non-negative (got width=${r.width}, height=${r.height})`,
    );
  }
}

type Rule = (inA: boolean, inB: boolean) => boolean;

function covers(rects: readonly Rect[], x: number, y: number): boolean {
  return rects.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
}

function combine(a: readonly Rect[], b: readonly Rect[], rule: Rule): Rect[] {
  const all = [...a, ...b];
  const xs = [...new Set(all.flatMap((r) => [r.x, r.x + r.width]))].sort((p, q) => p - q);
  const ys = [...new Set(all.flatMap((r) => [r.y, r.y + r.height]))].sort((p, q) => p - q);
  const out: Rect[] = [];
  let above: Rect[] = [];
  for (let j = 0; j + 1 < ys.length; j++) {
    const top = ys[j]!;
    const bottom = ys[j + 1]!;
    const runs: [number, number][] = [];
    for (let i = 0; i + 1 < xs.length; i++) {
      const x = xs[i]!;
      if (!rule(covers(a, x, top), covers(b, x, top))) continue;
      const last = runs[runs.length - 1];
      if (last && last[1] === x) last[1] = xs[i + 1]!;
      else runs.push([x, xs[i + 1]!]);
    }
    const same =
      runs.length === above.length &&
      runs.every(
        ([l, r], k) =>
          above[k]!.x === l && above[k]!.x + above[k]!.width === r && above[k]!.y + above[k]!.height === top,
      );
    if (same) {
      for (const r of above) r.height = bottom - r.y;
    } else {
      above = runs.map(([l, r]) => ({ x: l, y: top, width: r - l, height: bottom - top }));
      out.push(...above);
    }
  }
  return out.sort((p, q) => p.y - q.y || p.x - q.x);
}

export class Region {
  private constructor(
    readonly rects: readonly Rect[],
    private readonly declared: RegionKind | null = null,
  ) {}

  static empty(): Region {
    return new Region([]);
  }
  static fromRect(r: Rect): Region {
    return Region.fromRects([r]);
  }
  static fromRects(list: readonly Rect[]): Region {
    list.forEach(checkRect);
    const kept = list.filter((r) => r.width > 0 && r.height > 0).map((r) => ({ ...r }));
    return new Region(combine(kept, [], (inA) => inA));
  }
  /** A region of a kind that is declared but not implemented; every operation on it fails. */
  static ofKind(kind: 'path' | 'mask'): Region {
    return new Region([], kind);
  }

  get kind(): RegionKind {
    if (this.declared) return this.declared;
    return this.rects.length === 0 ? 'empty' : this.rects.length === 1 ? 'rect' : 'rect_list';
  }
  private live(): readonly Rect[] {
    if (this.declared)
      throw new RegionError('UnsupportedRegionKind', `Region kind '${this.declared}' is declared but not implemented`);
    return this.rects;
  }
  isEmpty(): boolean {
    return this.live().length === 0;
  }
  union(other: Region): Region {
    return new Region(combine(this.live(), other.live(), (a, b) => a || b));
  }
  intersect(other: Region): Region {
    return new Region(combine(this.live(), other.live(), (a, b) => a && b));
  }
  subtract(other: Region): Region {
    return new Region(combine(this.live(), other.live(), (a, b) => a && !b));
  }
  intersects(other: Region): boolean {
    return !this.intersect(other).isEmpty();
  }
  contains(x: number, y: number): boolean {
    return covers(this.live(), x, y);
  }
  equals(other: Region): boolean {
    const a = this.live();
    const b = other.live();
    return (
      a.length === b.length &&
      a.every((r, i) => r.x === b[i]!.x && r.y === b[i]!.y && r.width === b[i]!.width && r.height === b[i]!.height)
    );
  }
  bounds(): Rect {
    const list = this.live();
    if (list.length === 0) return { x: 0, y: 0, width: 0, height: 0 };
    const x = Math.min(...list.map((r) => r.x));
    const y = Math.min(...list.map((r) => r.y));
    return {
      x,
      y,
      width: Math.max(...list.map((r) => r.x + r.width)) - x,
      height: Math.max(...list.map((r) => r.y + r.height)) - y,
    };
  }
  /** Moved by (−dx, −dy) and snapped outward to whole pixels: the covered part in a canvas's own terms. */
  toLocal(dx: number, dy: number): Region {
    return Region.fromRects(
      this.live().map((r) => {
        const left = Math.floor(r.x - dx);
        const top = Math.floor(r.y - dy);
        return {
          x: left,
          y: top,
          width: Math.ceil(r.x + r.width - dx) - left,
          height: Math.ceil(r.y + r.height - dy) - top,
        };
      }),
    );
  }
}
