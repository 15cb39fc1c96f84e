// The keys of one picture canvas: Adjust (arrows move or pan, Shift plus arrows resize, [ and ]
// rotate), crop edit (arrows choose an edge, Shift plus arrows move it), the letters that start
// crop edit, markup and hotspot navigation, and the modes ending when the focus or the selection
// leaves the picture.
import { onMount, untrack } from 'svelte';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import { instanceLifecycle } from '../../lib/canvas/instanceLifecycle.svelte';
import { instanceRecords } from '../../lib/canvas/instanceRecords.svelte';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { pageView } from '../../lib/canvas/pageView.svelte';
import { canvasToolbar } from '../../lib/canvas/toolbarBridge.svelte';
import { PICTURE_TOOLS_SELECTOR } from '../../lib/picture/frameHooks';
import { cropEdge as cropEdgeRule, rotationStep } from '../../lib/picture/pictureGeometry';
import { announce } from '../../lib/status/announcer.svelte';
import { showError } from '../../lib/status/notices.svelte';
import type { PictureEdits } from './pictureEdits.svelte';
import type { PictureView } from './pictureView.svelte';

const STEP_PX = 8;
const ADJUST_TEXT = 'Adjust mode: arrow keys move or pan, Shift plus arrows resize, Escape to exit.';

type Side = 'left' | 'right' | 'top' | 'bottom';
const ARROWS: Record<string, [number, number, Side]> = {
  ArrowLeft: [-1, 0, 'left'],
  ArrowRight: [1, 0, 'right'],
  ArrowUp: [0, -1, 'top'],
  ArrowDown: [0, 1, 'bottom'],
};

export class PictureKeys {
  cropEdit = $state(false);
  cropEdge = $state<Side>('left');

  constructor(
    private readonly props: { readonly dto: InstanceDto },
    private readonly view: PictureView,
    private readonly edits: PictureEdits,
  ) {
    let wasAdjusting = false;
    $effect(() => {
      const now = this.view.adjusting;
      if (now && !wasAdjusting)
        untrack(() => {
          instanceLifecycle.disarmDelete();
          announce(ADJUST_TEXT);
        });
      wasAdjusting = now;
    });
    onMount(() => this.listen());
    // Deselected: the modes end.
    $effect(() => {
      if (this.view.selected) return;
      untrack(() => {
        if (this.cropEdit) this.endCropEdit();
        if (pageView.editingId === this.props.dto.id) pageView.editingId = null;
      });
    });
  }

  startCropEdit(): void {
    const reason = this.view.cropReason;
    if (reason !== null) {
      showError(reason);
      return;
    }
    instanceLifecycle.disarmDelete();
    this.cropEdit = true;
    this.cropEdge = 'left';
    announce('Crop mode: arrow keys select an edge, Shift plus arrows move it, Escape to exit. Left edge selected.');
  }

  endCropEdit(): void {
    this.cropEdit = false;
    void this.edits.saveCrop();
  }

  private frameRect() {
    const dto = this.props.dto;
    return (
      instanceRecords.pendingGeometry(dto.id) ?? {
        x: dto.x,
        y: dto.y,
        width: dto.width,
        height: dto.height,
        zIndex: dto.z_index,
      }
    );
  }

  private moveOrResize(dx: number, dy: number, shift: boolean): void {
    const { dto } = this.props;
    const { view, edits } = this;
    const rect = this.frameRect();
    if (shift) {
      const next = {
        ...rect,
        width: Math.max(4, rect.width + dx * STEP_PX),
        height: Math.max(4, rect.height + dy * STEP_PX),
      };
      instanceRecords.updateGeometry(dto.id, next);
      if (view.settings.sizingMode === 'crop' && view.loadedPicture) edits.setLiveCrop(view.cropOffset, true);
      return;
    }
    if (view.settings.sizingMode === 'crop') {
      edits.setLiveCrop({ x: view.cropOffset.x + dx * STEP_PX, y: view.cropOffset.y + dy * STEP_PX }, true);
      return;
    }
    if (dto.group_id !== null) {
      instanceSelection.beginGroupDrag(dto.id);
      instanceSelection.updateGroupDrag(dx * STEP_PX, dy * STEP_PX);
      void instanceSelection.commitGroupDrag();
      return;
    }
    instanceRecords.updateGeometry(dto.id, { ...rect, x: rect.x + dx * STEP_PX, y: rect.y + dy * STEP_PX });
  }

  private onCropKey(event: KeyboardEvent, arrow: [number, number, Side]): void {
    const [dx, dy, side] = arrow;
    if (!event.shiftKey) {
      this.cropEdge = side;
      announce(`${side} edge selected.`);
      return;
    }
    const edge = this.cropEdge;
    const horizontal = edge === 'left' || edge === 'right';
    if ((dx !== 0) !== horizontal) {
      announce(`The ${edge} edge does not move that way.`);
      return;
    }
    // The selected edge follows the arrow: the window and the frame change on that side.
    const view = this.view;
    if (!view.loadedPicture) return;
    const rect = this.frameRect();
    const out = cropEdgeRule(
      { rect, area: view.areaSize, offset: view.cropOffset, natural: view.natural },
      new Set([edge]),
      dx * STEP_PX,
      dy * STEP_PX,
    );
    instanceRecords.updateGeometry(this.props.dto.id, { ...out.rect, zIndex: this.props.dto.z_index });
    this.edits.showCrop(out.offset);
  }

  /** A key on the frame: true when this picture took it. */
  private onKey(event: KeyboardEvent): boolean {
    const { view } = this;
    if (view.overlays?.handleKey(event)) return true;
    const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
    if (this.cropEdit) {
      const arrow = ARROWS[event.key];
      if (event.key === 'Escape') this.endCropEdit();
      else if (arrow && plain) this.onCropKey(event, arrow);
      else return false;
      return true;
    }
    if (view.adjusting) {
      const arrow = ARROWS[event.key];
      if (arrow && plain) this.moveOrResize(arrow[0], arrow[1], event.shiftKey);
      else if (
        (event.key === ']' || event.key === '[' || event.key === '}' || event.key === '{') &&
        !event.ctrlKey &&
        !event.metaKey
      ) {
        const step = rotationStep(view.settings, event.shiftKey);
        this.edits.rotateBy(event.key === ']' || event.key === '}' ? step : -step);
      } else if (event.key === 'Escape' && instanceLifecycle.deleteArmedStage === 0) pageView.editingId = null;
      else return false;
      return true;
    }
    if (!plain || !view.selected) return false;
    const key = event.key.toLowerCase();
    if (event.key === ' ' && !event.shiftKey) pageView.toolbar.editAction?.action.toggle();
    else if (key === 'c' && view.cropReason === null) this.startCropEdit();
    else if (key === 'm' && view.markupReason === null) view.overlays?.toggleMarkup();
    else if (key === 'l' && view.hotspotReason === null) view.overlays?.toggleHotspotNav();
    else return false;
    return true;
  }

  private listen(): (() => void) | undefined {
    const frame = this.view.area.closest<HTMLElement>('.vx-canvas');
    if (!frame) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.target !== frame || event.isComposing) return;
      if (!this.onKey(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    const onFocusOut = (event: FocusEvent) => {
      if (event.relatedTarget instanceof Node && frame.contains(event.relatedTarget)) return;
      if (event.relatedTarget === null) return;
      // The tools row's own fields keep the picture's controls live; anywhere else greys them.
      const toTools =
        event.relatedTarget instanceof Element && event.relatedTarget.closest(PICTURE_TOOLS_SELECTOR) !== null;
      const id = this.props.dto.id;
      if (!toTools && canvasToolbar.picture?.id === id) canvasToolbar.setFocused(id, false);
      if (pageView.editingId === id) pageView.editingId = null;
      if (this.cropEdit) this.endCropEdit();
      this.view.overlays?.endNavigation();
    };
    frame.addEventListener('keydown', onKey, true);
    frame.addEventListener('focusout', onFocusOut);
    return () => {
      frame.removeEventListener('keydown', onKey, true);
      frame.removeEventListener('focusout', onFocusOut);
    };
  }
}
