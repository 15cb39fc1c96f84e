// The saved edits of one picture canvas: its settings written through the canvas records, the rotation
// and crop offset shown at once and saved 250 ms after the last change, the rotation handle, the
// frame's gestures on the picture (panning the crop window, a cropped picture's resize, the
// hotspot press and the text-flow outline) and the flush entry that saves what is still waiting.
import { onMount } from 'svelte';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import type { Rect } from '../../lib/canvas/instance';
import { instanceRecords } from '../../lib/canvas/instanceRecords.svelte';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { pageView } from '../../lib/canvas/pageView.svelte';
import { clientRect } from '../../lib/canvas/pageZoom';
import { registerComponentFlush } from '../../lib/flush/registry';
import { setFrameHooks } from '../../lib/picture/frameHooks';
import {
  clampCropOffset,
  cropEdge as cropEdgeRule,
  drawingBox,
  handleSnapStep,
  layerOutline,
  resizeSides,
  sideMoves,
  snapRotation,
  type Size,
} from '../../lib/picture/pictureGeometry';
import { normaliseRotation, writePictureSettings, type PictureSettings } from '../../lib/picture/pictureSettings';
import { appSettings } from '../../lib/settings/appSettings.svelte';
import { announce } from '../../lib/status/announcer.svelte';
import { showError } from '../../lib/status/notices.svelte';
import type { PictureView } from './pictureView.svelte';

const SAVE_DELAY_MS = 250;
const UPDATE_FAILED = "Couldn't update the picture.";
const CROP_REVERTED = 'Crop reverted — the change could not be saved.';

type Offset = { x: number; y: number };
type CropResize = { start: Rect; area: Size; offset: Offset; out: { rect: Rect; offset: Offset } | null };

export class PictureEdits {
  // The rotation handle: the picture turns with the pointer about the image area's centre.
  handleDrag = $state<{ pointerId: number; diff: number } | null>(null);
  readonly showHandle = $derived.by(
    () => this.view.selected && !this.view.settings.placeholder && appSettings.app?.show_oncanvas_controls === true,
  );
  private rotationTimer: ReturnType<typeof setTimeout> | null = null;
  private cropTimer: ReturnType<typeof setTimeout> | null = null;
  private panStart: Offset | null = null;
  // A resize of a cropped picture: the window's sides follow the frame's, and at the end the
  // offset is kept inside the picture for the new size; a failed offset save reverts the resize.
  private cropResize: CropResize | null = null;

  constructor(
    private readonly props: { readonly dto: InstanceDto },
    private readonly view: PictureView,
  ) {
    onMount(() => {
      const id = this.props.dto.id;
      const unregister = registerComponentFlush(id, async () => {
        const results = await Promise.all([this.saveCrop(), this.saveRotation()]);
        return results.every(Boolean);
      });
      return () => {
        unregister();
        void this.saveCrop();
        void this.saveRotation();
        instanceSelection.clearGroupDrag(id);
      };
    });
    onMount(() => this.takeFrameGestures());
  }

  // ── Saving settings ─────────────────────────────────────────────────────────────────────────
  saveSettings(change: Partial<PictureSettings>): Promise<boolean> {
    return instanceRecords.writeSettings(this.props.dto.id, (text) => writePictureSettings(text, change));
  }

  async saveOrSay(change: Partial<PictureSettings>): Promise<boolean> {
    const ok = await this.saveSettings(change);
    if (!ok) showError(UPDATE_FAILED);
    return ok;
  }

  // ── Rotation: shown at once, saved 250 ms after the last change ────────────────────────────
  setLiveRotation(r: number): void {
    this.view.liveRotation = normaliseRotation(r);
    if (this.rotationTimer !== null) clearTimeout(this.rotationTimer);
    this.rotationTimer = this.handleDrag === null ? setTimeout(() => void this.saveRotation(), SAVE_DELAY_MS) : null;
  }

  rotateBy(d: number): void {
    this.setLiveRotation(this.view.rotation + d);
  }

  private pointerAngle(event: PointerEvent): number {
    const r = clientRect(this.view.area);
    return (Math.atan2(event.clientY - (r.top + r.height / 2), event.clientX - (r.left + r.width / 2)) * 180) / Math.PI;
  }

  readonly onHandleDown = (event: PointerEvent): void => {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    this.handleDrag = { pointerId: event.pointerId, diff: this.pointerAngle(event) - this.view.rotation };
    try {
      (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    } catch {
      // Synthetic pointers may not be capturable.
    }
  };

  readonly onHandleMove = (event: PointerEvent): void => {
    const drag = this.handleDrag;
    if (drag === null || event.pointerId !== drag.pointerId) return;
    const step = handleSnapStep(this.view.settings.rotationSnapDeg, event.shiftKey);
    this.setLiveRotation(snapRotation(this.pointerAngle(event) - drag.diff, step));
  };

  readonly onHandleUp = (event: PointerEvent): void => {
    if (this.handleDrag === null || event.pointerId !== this.handleDrag.pointerId) return;
    this.handleDrag = null;
    void this.saveRotation();
  };

  private async saveRotation(): Promise<boolean> {
    if (this.rotationTimer !== null) clearTimeout(this.rotationTimer);
    this.rotationTimer = null;
    const view = this.view;
    if (view.liveRotation === null) return true;
    const r = view.liveRotation;
    const ok = await this.saveOrSay({ rotation: r });
    if (view.liveRotation === r) view.liveRotation = null;
    if (ok) announce(`Rotated ${r} degrees.`);
    return ok && instanceRecords.saveFailureFor(this.props.dto.id) === undefined;
  }

  // ── Crop offset: shown at once, saved 250 ms after the last change (or at once) ────────────
  setLiveCrop(offset: Offset, delay: boolean): void {
    const view = this.view;
    view.liveCrop = clampCropOffset(offset, view.areaSize, view.natural, view.box);
    if (this.cropTimer !== null) clearTimeout(this.cropTimer);
    this.cropTimer = null;
    if (delay) this.cropTimer = setTimeout(() => void this.saveCrop(), SAVE_DELAY_MS);
    else void this.saveCrop();
  }

  /** Shows an offset that is already inside the picture and saves it after the delay. */
  showCrop(offset: Offset): void {
    this.view.liveCrop = offset;
    if (this.cropTimer !== null) clearTimeout(this.cropTimer);
    this.cropTimer = setTimeout(() => void this.saveCrop(), SAVE_DELAY_MS);
  }

  async saveCrop(): Promise<boolean> {
    if (this.cropTimer !== null) clearTimeout(this.cropTimer);
    this.cropTimer = null;
    const view = this.view;
    if (view.liveCrop === null) return true;
    const c = view.liveCrop;
    const ok = await this.saveOrSay({ cropOffsetX: c.x, cropOffsetY: c.y });
    if (view.liveCrop === c) view.liveCrop = null;
    return ok;
  }

  // ── The frame's gestures ────────────────────────────────────────────────────────────────────
  private takeFrameGestures(): () => void {
    const view = this.view;
    return setFrameHooks(this.props.dto.id, {
      suppressed: () => view.modes.addingHotspot || view.modes.markupMode,
      interceptPress: (event) => view.overlays?.pressHotspot(event) === true,
      // Panning the crop window with the frame's pan gesture.
      onLivePan: (dx, dy) => {
        this.panStart ??= { ...view.cropOffset };
        view.liveCrop = clampCropOffset(
          { x: this.panStart.x - dx, y: this.panStart.y - dy },
          view.areaSize,
          view.natural,
          view.box,
        );
      },
      onPanCommit: () => {
        this.panStart = null;
        void this.saveCrop();
      },
      outline: (rect) => layerOutline(rect, view.settings.reflow, pageView.contentWidth),
      resizeRect: (rect, info) => {
        const sides = resizeSides(info.zone);
        const settled = view.areaW > 0 && view.areaH > 0;
        if (view.settings.sizingMode !== 'crop' || !view.loadedPicture || !settled || sides.size === 0) return null;
        if (this.cropResize?.start !== info.start)
          this.cropResize = {
            start: info.start,
            area: { ...view.areaSize },
            offset: { ...view.cropOffset },
            out: null,
          };
        const { dx, dy } = sideMoves(info.start, rect, sides);
        const out = cropEdgeRule(
          { rect: info.start, area: this.cropResize.area, offset: this.cropResize.offset, natural: view.natural },
          sides,
          dx,
          dy,
        );
        this.cropResize.out = out;
        view.liveCrop = out.offset;
        return out.rect;
      },
      commitResize: (rect, info, save) => {
        if (view.settings.sizingMode !== 'crop' || !view.loadedPicture) return false;
        const run = this.cropResize?.start === info.start ? this.cropResize : null;
        this.cropResize = null;
        void this.finishCropResize(info.start, run?.out?.rect ?? rect, run, save);
        return true;
      },
    });
  }

  private async finishCropResize(
    start: Rect,
    rect: Rect,
    run: CropResize | null,
    save: (rect: Rect) => Promise<boolean>,
  ): Promise<void> {
    const view = this.view;
    const startArea = run?.area ?? view.areaSize;
    const area = { w: rect.width - (start.width - startArea.w), h: rect.height - (start.height - startArea.h) };
    const wanted = run?.out?.offset ?? { x: view.settings.cropOffsetX, y: view.settings.cropOffsetY };
    await save(rect);
    const clamped = clampCropOffset(wanted, area, view.natural, drawingBox(area, 'crop', view.rotation));
    if (clamped.x === view.settings.cropOffsetX && clamped.y === view.settings.cropOffsetY) {
      view.liveCrop = null;
      return;
    }
    view.liveCrop = clamped;
    const ok = await this.saveSettings({ cropOffsetX: clamped.x, cropOffsetY: clamped.y });
    if (view.liveCrop === clamped) view.liveCrop = null;
    if (ok) return;
    await save(start);
    showError(CROP_REVERTED);
  }
}
