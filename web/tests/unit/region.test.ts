// Region against a brute-force grid of unit cells over small integer rectangles, and the layer
// host's reconcile: groups, the empty report after the last occluder goes, reorder's bounds and
// one reconcile per frame.
import { describe, expect, it } from 'vitest';
import { Region } from '../../src/lib/canvas/region';
import { PageRenderHost, type FrameScheduler, type LayerParticipant } from '../../src/lib/canvas/pageRenderHost';
import type { Rect } from '../../src/lib/canvas/instance';

const N = 12;
function cells(rects: readonly Rect[]): Set<string> {
  const out = new Set<string>();
  for (const r of rects)
    for (let x = r.x; x < r.x + r.width; x++) for (let y = r.y; y < r.y + r.height; y++) out.add(`${x},${y}`);
  return out;
}
function seeded(seed: number) {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    return s / 0x7fffffff;
  };
}
function randomRects(rand: () => number): Rect[] {
  const n = Math.floor(rand() * 4);
  return Array.from({ length: n }, () => {
    const x = Math.floor(rand() * N);
    const y = Math.floor(rand() * N);
    return { x, y, width: Math.floor(rand() * (N - x + 1)), height: Math.floor(rand() * (N - y + 1)) };
  });
}
function disjoint(rects: readonly Rect[]): boolean {
  return cells(rects).size === rects.reduce((sum, r) => sum + r.width * r.height, 0);
}

describe('Region', () => {
  it('agrees with a grid of unit cells on union, intersection, subtraction and the rest', () => {
    const rand = seeded(7);
    for (let round = 0; round < 400; round++) {
      const a = randomRects(rand);
      const b = randomRects(rand);
      const ra = Region.fromRects(a);
      const rb = Region.fromRects(b);
      const ca = cells(a);
      const cb = cells(b);
      const checks: [Region, Set<string>][] = [
        [ra, ca],
        [ra.union(rb), new Set([...ca, ...cb])],
        [ra.intersect(rb), new Set([...ca].filter((c) => cb.has(c)))],
        [ra.subtract(rb), new Set([...ca].filter((c) => !cb.has(c)))],
      ];
      for (const [region, want] of checks) {
        expect(disjoint(region.rects)).toBe(true);
        expect(cells(region.rects)).toEqual(want);
        expect(region.kind).toBe(want.size === 0 ? 'empty' : region.rects.length === 1 ? 'rect' : 'rect_list');
      }
      expect(ra.union(rb).equals(rb.union(ra))).toBe(true);
      expect(ra.intersects(rb)).toBe([...ca].some((c) => cb.has(c)));
      const x = Math.floor(rand() * N);
      const y = Math.floor(rand() * N);
      expect(ra.contains(x + 0.5, y + 0.5)).toBe(ca.has(`${x},${y}`));
      const xs = [...ca].map((c) => Number(c.split(',')[0]));
      const ys = [...ca].map((c) => Number(c.split(',')[1]));
      expect(ra.bounds()).toEqual(
        ca.size === 0
          ? { x: 0, y: 0, width: 0, height: 0 }
          : {
              x: Math.min(...xs),
              y: Math.min(...ys),
              width: Math.max(...xs) + 1 - Math.min(...xs),
              height: Math.max(...ys) + 1 - Math.min(...ys),
            },
      );
    }
  });

  it('half-open containment, refusals and the declared kinds', () => {
    const r = Region.fromRect({ x: 0, y: 0, width: 10, height: 10 });
    expect(r.contains(0, 0)).toBe(true);
    expect(r.contains(10, 5)).toBe(false);
    expect(() => Region.fromRect({ x: NaN, y: 0, width: 1, height: 1 })).toThrow(
      'Rect coordinates must be finite numbers (got x=NaN',
    );
    expect(() => Region.fromRect({ x: 0, y: 0, width: -1, height: 1 })).toThrow(
      'Rect width/height must be non-negative (got width=-1',
    );
    expect(() => Region.ofKind('mask').union(r)).toThrow("Region kind 'mask' is declared but not implemented");
    expect(
      Region.fromRects([
        { x: 0, y: 0, width: 5, height: 10 },
        { x: 5, y: 0, width: 5, height: 10 },
      ]).rects,
    ).toEqual([{ x: 0, y: 0, width: 10, height: 10 }]);
  });
});

function manualFrames() {
  const waiting = new Map<number, () => void>();
  let next = 1;
  const scheduler: FrameScheduler = {
    request: (run) => {
      waiting.set(next, run);
      return next++;
    },
    cancel: (h) => void waiting.delete(h),
  };
  return {
    scheduler,
    pending: () => waiting.size,
    run: () => {
      const runs = [...waiting.values()];
      waiting.clear();
      runs.forEach((r) => r());
    },
  };
}

function textLayer(z: number, group: string | null, reports: Region[]): LayerParticipant {
  return {
    capabilities: ['reflowable'],
    zIndex: () => z,
    groupId: () => group,
    onOcclusionChanged: (r) => reports.push(r),
  };
}
const occluder = (z: number, group: string | null): LayerParticipant => ({ zIndex: () => z, groupId: () => group });

describe('PageRenderHost', () => {
  it('members of one group never push each other; another group above does', () => {
    const frames = manualFrames();
    const host = new PageRenderHost(frames.scheduler);
    const reports: Region[] = [];
    host.addLayer(textLayer(1000, 'g', reports), { x: 0, y: 0, width: 100, height: 100 });
    host.addLayer(occluder(2000, 'g'), { x: 0, y: 0, width: 50, height: 50 });
    host.addLayer(occluder(3000, 'h'), { x: 80, y: 80, width: 50, height: 50 });
    frames.run();
    expect(reports.map((r) => r.rects)).toEqual([[{ x: 80, y: 80, width: 20, height: 20 }]]);
  });

  it('removing the last occluder reports an empty region once', () => {
    const frames = manualFrames();
    const host = new PageRenderHost(frames.scheduler);
    const reports: Region[] = [];
    host.addLayer(textLayer(0, null, reports), { x: 0, y: 0, width: 100, height: 100 });
    const pic = host.addLayer(occluder(1, null), { x: 10, y: 10, width: 10, height: 10 });
    frames.run();
    host.removeLayer(pic);
    frames.run();
    host.invalidate();
    frames.run();
    expect(reports.map((r) => r.kind)).toEqual(['rect', 'empty']);
  });

  it('reorder refuses an index equal to the size; unknown ids fail', () => {
    const host = new PageRenderHost(manualFrames().scheduler);
    const a = host.addLayer(occluder(0, null), { x: 0, y: 0, width: 1, height: 1 });
    host.addLayer(occluder(0, null), { x: 0, y: 0, width: 1, height: 1 });
    expect(() => host.reorder(a, 2)).toThrow(`reorder('${a}', 2): index must be an integer in [0, 1]`);
    expect(() => host.setRect('layer-99', { x: 0, y: 0, width: 1, height: 1 })).toThrow("No layer with id 'layer-99'");
    host.reorder(a, 1);
    expect(host.order()).toEqual(['layer-2', 'layer-1']);
  });

  it('many mutations in one frame give one reconcile; no scheduler fails', () => {
    const frames = manualFrames();
    const host = new PageRenderHost(frames.scheduler);
    const id = host.addLayer(occluder(0, null), { x: 0, y: 0, width: 1, height: 1 });
    for (let i = 0; i < 20; i++) host.setRect(id, { x: i, y: 0, width: 1, height: 1 });
    expect(frames.pending()).toBe(1);
    frames.run();
    expect(host.reconcileCount).toBe(1);
    expect(() => new PageRenderHost()).toThrow(
      'PageRenderHost: no frame scheduler available (no injected scheduler and no global requestAnimationFrame in this environment)',
    );
  });
});
