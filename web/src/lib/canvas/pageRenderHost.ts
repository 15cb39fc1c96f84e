// The page's stack of layers and who covers whom: each text layer learns which part of it is
// covered by the layers above (other groups only), reconciled at most once per animation frame.
import type { Rect } from './instance';
import { Region, RegionError } from './region';

export type Capability = 'reflowable' | 'blendable';

export interface LayerParticipant {
  capabilities?: readonly Capability[];
  outline?: () => Region;
  zIndex?: () => number;
  groupId?: () => string | null;
  onOcclusionChanged?: (covered: Region) => void;
  onBlendDownward?: (layerId: string, outline: Region, overlap: Region) => void;
}

export class PageHostError extends Error {
  constructor(
    readonly code: 'InvalidLayerOp' | 'UnknownLayer' | 'NoFrameScheduler' | 'UnsupportedOutline',
    message: string,
  ) {
    super(message);
  }
}

/** A frozen set: changing it fails. */
export class CapabilitySet {
  private readonly items: ReadonlySet<Capability>;
  constructor(list: readonly Capability[]) {
    this.items = new Set(list);
    Object.freeze(this);
  }
  has(c: Capability): boolean {
    return this.items.has(c);
  }
  add(): never {
    throw new Error('CapabilitySet is immutable');
  }
  delete(): never {
    throw new Error('CapabilitySet is immutable');
  }
}

interface Layer {
  id: string;
  rect: Rect;
  participant: LayerParticipant;
  capabilities: CapabilitySet;
  reported: Region | null;
}

export interface FrameScheduler {
  request(run: () => void): number;
  cancel(handle: number): void;
}

export const RECONCILE_THREW_TEXT =
  'PageRenderHost: a layer participant threw during a scheduled reconcile frame (caught; not rescheduled — next invalidate/mutation will retry)';

export class PageRenderHost {
  private layers: Layer[] = [];
  private counter = 0;
  private frame: number | null = null;
  private disposed = false;
  private reconciling = false;
  private queued: (() => void)[] = [];
  private again = false;
  private readonly scheduler: FrameScheduler;
  /** How many reconciles ran (for tests and diagnostics). */
  reconcileCount = 0;
  dirty = false;

  constructor(scheduler?: FrameScheduler) {
    if (scheduler) this.scheduler = scheduler;
    else if (typeof requestAnimationFrame === 'function') {
      this.scheduler = { request: (run) => requestAnimationFrame(run), cancel: (h) => cancelAnimationFrame(h) };
    } else {
      throw new PageHostError(
        'NoFrameScheduler',
        'PageRenderHost: no frame scheduler available (no injected scheduler and no global requestAnimationFrame in this environment)',
      );
    }
  }

  private find(id: string): Layer {
    const layer = this.layers.find((l) => l.id === id);
    if (!layer) throw new PageHostError('UnknownLayer', `No layer with id '${id}'`);
    return layer;
  }
  private mutate(change: () => void): void {
    if (this.disposed) return;
    if (this.reconciling) this.queued.push(change);
    else change();
    this.invalidate();
  }

  addLayer(
    participant: LayerParticipant,
    rect: Rect,
    capabilities: readonly Capability[] = participant.capabilities ?? [],
  ): string {
    if (this.disposed) return '';
    const id = `layer-${++this.counter}`;
    this.mutate(() =>
      this.layers.push({
        id,
        rect: { ...rect },
        participant,
        capabilities: new CapabilitySet(capabilities),
        reported: null,
      }),
    );
    return id;
  }
  removeLayer(id: string): void {
    if (this.disposed) return;
    this.find(id);
    this.mutate(() => (this.layers = this.layers.filter((l) => l.id !== id)));
  }
  reorder(id: string, index: number): void {
    if (this.disposed) return;
    const layer = this.find(id);
    const max = this.layers.length - 1;
    if (!Number.isInteger(index) || index < 0 || index > max) {
      throw new PageHostError('InvalidLayerOp', `reorder('${id}', ${index}): index must be an integer in [0, ${max}]`);
    }
    this.mutate(() => {
      this.layers = this.layers.filter((l) => l !== layer);
      this.layers.splice(index, 0, layer);
    });
  }
  setRect(id: string, rect: Rect): void {
    if (this.disposed) return;
    const layer = this.find(id);
    this.mutate(() => (layer.rect = { ...rect }));
  }
  markDirty(id: string): void {
    if (this.disposed) return;
    this.find(id);
    this.invalidate();
  }
  has(id: string): boolean {
    return this.layers.some((l) => l.id === id);
  }
  get size(): number {
    return this.layers.length;
  }
  order(): string[] {
    return this.layers.map((l) => l.id);
  }

  invalidate(): void {
    if (this.disposed) return;
    this.dirty = true;
    if (this.reconciling) {
      this.again = true;
      return;
    }
    if (this.frame !== null) return;
    this.frame = this.scheduler.request(() => {
      this.frame = null;
      try {
        this.reconcile();
      } catch (e) {
        console.error(RECONCILE_THREW_TEXT, e);
        this.dirty = true;
      }
    });
  }
  flush(): void {
    if (this.disposed) return;
    if (this.frame !== null) this.scheduler.cancel(this.frame);
    this.frame = null;
    this.reconcile();
  }
  dispose(): void {
    if (this.frame !== null) this.scheduler.cancel(this.frame);
    this.frame = null;
    this.disposed = true;
    this.layers = [];
  }

  private outlineOf(layer: Layer): Region {
    const outline = layer.participant.outline ? layer.participant.outline() : Region.fromRect(layer.rect);
    if (outline.kind === 'path' || outline.kind === 'mask') {
      throw new PageHostError(
        'UnsupportedOutline',
        `Layer '${layer.id}' produced an unsupported outline kind '${outline.kind}'; Phase 3 supports only live-kind (empty/rect/rect_list) outlines (path/mask arrive in Phase 4)`,
      );
    }
    return outline;
  }

  private reconcile(): void {
    this.reconciling = true;
    this.reconcileCount++;
    this.dirty = false;
    try {
      const z = (l: Layer) => {
        const v = l.participant.zIndex?.();
        return typeof v === 'number' && Number.isFinite(v) ? v : 0;
      };
      const position = new Map(this.layers.map((l, i) => [l, i]));
      const sorted = [...this.layers].sort((a, b) => z(a) - z(b) || position.get(a)! - position.get(b)!);
      const outlines = new Map(sorted.map((l) => [l, this.outlineOf(l)]));
      let above = Region.empty();
      for (let i = sorted.length - 1; i >= 0; i--) {
        const layer = sorted[i]!;
        const own = outlines.get(layer)!;
        if (layer.capabilities.has('reflowable')) {
          const group = layer.participant.groupId?.() ?? null;
          let occluders = above;
          if (group !== null) {
            occluders = Region.empty();
            for (let k = i + 1; k < sorted.length; k++) {
              const upper = sorted[k]!;
              if ((upper.participant.groupId?.() ?? null) !== group) occluders = occluders.union(outlines.get(upper)!);
            }
          }
          const covered = occluders.intersect(own);
          if (layer.reported === null || !layer.reported.equals(covered)) {
            layer.reported = covered;
            layer.participant.onOcclusionChanged?.(covered);
          }
        }
        if (layer.capabilities.has('blendable')) {
          for (let k = i - 1; k >= 0; k--) {
            const below = sorted[k]!;
            const overlap = outlines.get(below)!.intersect(own);
            if (!overlap.isEmpty()) layer.participant.onBlendDownward?.(below.id, outlines.get(below)!, overlap);
          }
        }
        above = above.union(own);
      }
    } finally {
      this.reconciling = false;
      const queued = this.queued;
      this.queued = [];
      queued.forEach((change) => change());
      if (this.again || queued.length > 0) {
        this.again = false;
        this.invalidate();
      }
    }
  }
}
