// The markup over one picture: its strokes loaded from the picture's own stroke document (read-only
// when that could not be read whole), drawn, erased and undone in markup mode with the sketch
// tools on the toolbar, and saved at once after every change.
import { untrack } from 'svelte';
import { canvasToolbar, sketchTools } from '../../lib/canvas/toolbarBridge.svelte';
import { instanceLifecycle } from '../../lib/canvas/instanceLifecycle.svelte';
import { SKETCH_DOC_NOT_FOUND } from '../../lib/ipc/commands';
import { sketchDocs } from '../../lib/sketch/sketchDocs.svelte';
import {
  eraserHit,
  eraserSlop,
  finishStroke,
  pointerPressure,
  pushUndo,
  readStrokeDoc,
  undoInk,
  writeStrokeDoc,
  type Stroke,
  type UndoOp,
} from '../../lib/sketch/strokeDoc';
import { announce } from '../../lib/status/announcer.svelte';
import { showError } from '../../lib/status/notices.svelte';
import { imagePointOf, type OverlayInput } from './overlayPoints';
import type { PictureHotspots } from './pictureHotspots.svelte';

const SAVE_FAILED_NOTICE = 'Markup could not be saved. Your strokes are still here.';

export class PictureMarkup {
  /** The stroke being drawn. */
  stroke = $state.raw<Stroke | null>(null);
  notice = $state<string | null>(null);
  private strokes = $state.raw<Stroke[]>([]);
  private erased = $state.raw<Set<string>>(new Set());
  readonly visible = $derived(this.strokes.filter((s) => !this.erased.has(s.id)));
  private undoList = $state.raw<UndoOp[]>([]);
  private erasing = $state<{ pointerId: number; pointerType: string } | null>(null);
  private loaded = $state(false);
  private readOnly = $state(false);
  private readonly overLimit = $derived.by(() => sketchDocs.overCapacity(this.input.shown.dto.id));
  private loadedFor: string | null = null;
  // Loaded once per shown instance: a settings write (a new dto) keeps the strokes and undo list.
  private readonly markupId = $derived.by(() =>
    this.input.shown.settings.placeholder ? null : this.input.shown.dto.id,
  );
  private readonly sketchCommands = {
    setTool: (v: 'pen' | 'eraser') => sketchTools.setTool(v),
    setColor: (v: string) => sketchTools.setColor(v),
    setWidth: (v: number) => sketchTools.setWidth(v),
    undo: () => this.undo(),
    exitMode: () => this.exit(),
  };
  private readonly sketchProjection = $derived({
    tool: sketchTools.tool,
    color: sketchTools.color,
    width: sketchTools.width,
    canUndo: this.undoList.length > 0,
    readOnly: this.readOnly || this.overLimit,
    exitLabel: 'Exit markup',
  });

  constructor(
    private readonly input: OverlayInput,
    private readonly hotspots: PictureHotspots,
  ) {
    $effect(() => {
      const id = this.markupId;
      untrack(() => void this.load(id));
    });
    $effect(() => {
      const p = this.sketchProjection;
      if (this.input.modes.markupMode) untrack(() => canvasToolbar.updateSketch(this.input.shown.dto.id, p));
    });
  }

  /** A stroke is being drawn or erased: the pointer is the markup's. */
  get drawing(): boolean {
    return this.stroke !== null || this.erasing !== null;
  }

  private async load(id: string | null): Promise<void> {
    this.loadedFor = id;
    this.strokes = [];
    this.erased = new Set();
    this.undoList = [];
    this.stroke = null;
    this.loaded = false;
    this.readOnly = false;
    this.notice = null;
    if (id === null) return;
    const answer = await sketchDocs.loadDoc(id);
    if (this.loadedFor !== id) return;
    // A picture never marked up has no stroke document: that is an empty, writable markup.
    const failed = !answer.ok && !(answer.error ?? '').includes(SKETCH_DOC_NOT_FOUND);
    if (answer.data === null && failed) {
      sketchDocs.markLoadOutcome(id, { writable: false, reason: 'the markup could not be read' });
      this.readOnly = true;
      this.notice = 'Markup could not be read, so it is protected from overwriting.';
    } else if (answer.data === null) {
      sketchDocs.markLoadOutcome(id, { writable: true, reason: null });
    } else {
      const reading = readStrokeDoc(answer.data, answer.schemaVersion);
      this.strokes = reading.doc.strokes;
      if (reading.lossy) {
        sketchDocs.markLoadOutcome(id, { writable: false, reason: `markup read was lossy (${reading.status})` });
        this.readOnly = true;
        this.notice = 'Markup could not be fully read, so it is protected from being overwritten.';
      } else sketchDocs.markLoadOutcome(id, { writable: true, reason: null });
    }
    this.loaded = true;
  }

  private async save(): Promise<void> {
    if (!this.loaded || this.readOnly) return;
    const ok = await sketchDocs.flushSave(this.input.shown.dto.id, writeStrokeDoc(this.visible));
    if (ok) {
      if (this.notice?.startsWith('Markup could not be saved')) this.notice = null;
    } else {
      this.notice = SAVE_FAILED_NOTICE;
      showError('Markup could not be saved.');
    }
  }

  toggle(): void {
    const id = this.input.shown.dto.id;
    if (this.input.modes.markupMode) return this.exit();
    const reason = this.input.shown.markupReason;
    if (reason !== null) {
      showError(reason);
      return;
    }
    instanceLifecycle.disarmDelete();
    this.input.modes = { addingHotspot: false, hotspotNav: false, markupMode: true };
    this.hotspots.current = -1;
    canvasToolbar.registerSketch(id, this.sketchCommands, this.sketchProjection);
    if (this.readOnly || this.overLimit) showError(this.notice ?? 'Markup unavailable.');
    else announce('Markup mode: draw on the picture. Escape exits.');
  }

  exit(): void {
    if (!this.input.modes.markupMode) return;
    this.stroke = null;
    this.erasing = null;
    this.input.modes = { ...this.input.modes, markupMode: false };
    canvasToolbar.clear(this.input.shown.dto.id);
    void this.save();
    announce('Markup mode off.');
  }

  /** The keys of markup mode (Escape exits, Mod-Z undoes); true when handled. */
  handleKey(event: KeyboardEvent): boolean {
    if (!this.input.modes.markupMode) return false;
    if (event.key === 'Escape') {
      this.exit();
      return true;
    }
    if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'z') {
      this.undo();
      return true;
    }
    return false;
  }

  // ── The pointer ─────────────────────────────────────────────────────────────────────────────
  private imagePoint(event: PointerEvent): { x: number; y: number; p: number } | null {
    const img = imagePointOf(this.input, event);
    if (!img || img.x < 0 || img.x > 1 || img.y < 0 || img.y > 1) return null;
    return { x: img.x, y: img.y, p: pointerPressure(event.pointerType, event.pressure) };
  }

  down(event: PointerEvent): void {
    event.preventDefault();
    event.stopPropagation();
    if (this.readOnly) {
      this.notice = 'Markup is read-only for this picture.';
      showError('Markup is read-only.');
      return;
    }
    if (!this.loaded) return;
    if (sketchTools.tool === 'eraser') {
      this.erasing = { pointerId: event.pointerId, pointerType: event.pointerType };
      this.eraseAt(event);
    } else {
      if (this.overLimit) {
        this.notice = 'This drawing has reached its size limit — erase some strokes to continue.';
        showError('Markup is at its size limit.');
        return;
      }
      const point = this.imagePoint(event);
      if (!point) return;
      const id =
        typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
          ? crypto.randomUUID()
          : `m-${Date.now()}-${Math.random().toString(36).slice(2)}`;
      this.stroke = { id, points: [point], color: sketchTools.color, width: sketchTools.width, tool: 'pen' };
    }
    try {
      this.input.layer?.setPointerCapture(event.pointerId);
    } catch {
      // Synthetic pointers may not be capturable.
    }
  }

  move(event: PointerEvent): void {
    if (this.erasing !== null) {
      if (event.buttons !== 0) this.eraseAt(event);
      return;
    }
    const point = this.imagePoint(event);
    if (this.stroke !== null && point) this.stroke = { ...this.stroke, points: [...this.stroke.points, point] };
  }

  up(): void {
    this.erasing = null;
    const s = this.stroke;
    this.stroke = null;
    if (s === null) return;
    const done = finishStroke(s);
    if (done === null) return;
    this.strokes = [...this.strokes, done];
    this.undoList = pushUndo(this.undoList, { kind: 'draw', id: done.id });
    void this.save();
  }

  private eraseAt(event: PointerEvent): void {
    const { place, natural } = this.input.shown;
    const img = imagePointOf(this.input, event);
    if (!img || !place) return;
    const scale = (place.scaleX + place.scaleY) / 2 || 1;
    const hit = eraserHit(
      this.visible,
      img.x * natural.w,
      img.y * natural.h,
      natural.w,
      natural.h,
      eraserSlop(event.pointerType) / scale,
    );
    if (hit === null) return;
    this.erased = new Set([...this.erased, hit.id]);
    this.undoList = pushUndo(this.undoList, { kind: 'erase', ids: [hit.id] });
    void this.save();
  }

  private undo(): void {
    if (this.readOnly) return;
    const back = undoInk({ strokes: this.strokes, erased: this.erased, undoList: this.undoList });
    if (back === null) return;
    ({ strokes: this.strokes, erased: this.erased, undoList: this.undoList } = back.ink);
    announce(back.message);
    void this.save();
  }
}
