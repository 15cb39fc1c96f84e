// The hotspots over one picture: shown and marked under the pointer, pressed to open their
// address, walked through by keys (open, edit, delete), and drawn as new rectangles whose address
// the link popover asks for; every change is written through the canvas records.
import { instanceRecords } from '../../lib/canvas/instanceRecords.svelte';
import { tick } from 'svelte';
import { instanceLifecycle } from '../../lib/canvas/instanceLifecycle.svelte';
import { pageRect } from '../../lib/canvas/pageZoom';
import { openLink } from '../../lib/links/openLink';
import {
  hotspotAnnouncement,
  hotspotAt,
  hoverAfterMove,
  newHotspotId,
  overlapsAny,
  OVERLAP_TEXT,
  readingOrder,
  type ImageRect,
} from '../../lib/picture/hotspots';
import { writeHotspotChange } from '../../lib/picture/hotspotWrites';
import { announce } from '../../lib/status/announcer.svelte';
import { showError } from '../../lib/status/notices.svelte';
import { boxPoint, imagePointOf, toImage, type OverlayInput } from './overlayPoints';

const MIN_HOTSPOT_PX = 6;
const UPDATE_FAILED = "Couldn't update the picture.";

type LinkTarget = { kind: 'create'; rect: ImageRect } | { kind: 'edit'; id: string };

export class PictureHotspots {
  hovered = $state(-1);
  current = $state(-1);
  dragRect = $state<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  /** A finished rectangle that waits in the link popover for its address. */
  pendingRect = $state<ImageRect | null>(null);
  popover = $state<{ target: LinkTarget; initial: string; top: number; left: number } | null>(null);
  readonly hotspots = $derived.by(() => this.input.shown.settings.hotspots);
  private readonly order = $derived.by(() =>
    readingOrder(
      this.hotspots,
      this.input.shown.rotation,
      this.input.shown.natural.w || 1,
      this.input.shown.natural.h || 1,
    ),
  );

  constructor(private readonly input: OverlayInput) {}

  private async change(c: Parameters<typeof writeHotspotChange>[2]): Promise<boolean> {
    const outcome = await writeHotspotChange(instanceRecords, this.input.shown.dto.id, c);
    if (outcome === 'overlap') showError(OVERLAP_TEXT);
    else if (outcome === 'failed') showError(UPDATE_FAILED);
    return outcome === 'ok';
  }

  // ── The pointer ─────────────────────────────────────────────────────────────────────────────
  onPointerMove(event: PointerEvent): void {
    const p = boxPoint(this.input, event);
    if (this.dragRect !== null) {
      if (p) this.dragRect = { ...this.dragRect, x1: p.x, y1: p.y };
      return;
    }
    const next = hoverAfterMove(this.hotspots, p && toImage(this.input, p), {
      rotating: this.input.shown.rotating,
      adding: this.input.modes.addingHotspot,
    });
    if (next !== undefined) this.hovered = next;
  }

  onPointerDown(event: PointerEvent): void {
    const p = boxPoint(this.input, event);
    if (!p || !this.input.modes.addingHotspot) return;
    event.preventDefault();
    event.stopPropagation();
    this.dragRect = { x0: p.x, y0: p.y, x1: p.x, y1: p.y };
    try {
      this.input.layer?.setPointerCapture(event.pointerId);
    } catch {
      // Synthetic pointers may not be capturable.
    }
  }

  /** A finished rectangle: in image coordinates, big enough and clear of the others, or nothing. */
  onPointerUp(): void {
    const { place, natural } = this.input.shown;
    const r = this.dragRect;
    this.dragRect = null;
    if (r === null || !place) return;
    const a = toImage(this.input, { x: Math.min(r.x0, r.x1), y: Math.min(r.y0, r.y1) });
    const b = toImage(this.input, { x: Math.max(r.x0, r.x1), y: Math.max(r.y0, r.y1) });
    if (!a || !b) return;
    const clamp = (n: number) => Math.min(1, Math.max(0, n));
    const rect = { x: clamp(a.x), y: clamp(a.y), w: clamp(b.x) - clamp(a.x), h: clamp(b.y) - clamp(a.y) };
    const screenW = rect.w * natural.w * place.scaleX;
    const screenH = rect.h * natural.h * place.scaleY;
    if (!(rect.w > 0 && rect.h > 0) || screenW < MIN_HOTSPOT_PX || screenH < MIN_HOTSPOT_PX) return;
    if (overlapsAny(rect, this.hotspots)) {
      showError(OVERLAP_TEXT);
      return;
    }
    // The address is asked for by the link popover; the rectangle waits there until then.
    this.pendingRect = rect;
    void this.openPopover({ kind: 'create', rect }, '.vx-hotspot-draft.pending', '');
  }

  /** A primary press on a hotspot opens its address before the frame starts a gesture; true when taken. */
  pressHotspot(event: PointerEvent): boolean {
    const { modes } = this.input;
    if (modes.addingHotspot || modes.markupMode || this.hotspots.length === 0) return false;
    if (event.pointerType === 'mouse' && event.button !== 0) return false;
    const img = imagePointOf(this.input, event);
    const at = img ? hotspotAt(this.hotspots, img.x, img.y) : -1;
    if (at < 0) return false;
    event.preventDefault();
    event.stopPropagation();
    void openLink(this.hotspots[at]!.href);
    return true;
  }

  // ── The link popover ────────────────────────────────────────────────────────────────────────
  /** Opens the popover 4 px below the shown (rotated) rectangle of the element the selector finds. */
  private async openPopover(target: LinkTarget, selector: string, initial: string): Promise<void> {
    await tick();
    const anchor = this.input.layer?.querySelector<HTMLElement>(selector);
    if (!anchor) return;
    // A fixed element inside the zoomed page has its offsets zoomed as well: page pixels.
    const r = pageRect(anchor);
    this.popover = { target, initial, top: r.bottom + 4, left: r.left };
  }

  readonly closePopover = (refocus: boolean): void => {
    this.popover = null;
    this.pendingRect = null;
    if (refocus) this.input.layer?.closest<HTMLElement>('.vx-canvas')?.focus({ preventScroll: true });
  };

  readonly applyAddress = (href: string | null): void => {
    const target = this.popover?.target;
    this.closePopover(true);
    if (!target) return;
    if (target.kind === 'create') {
      if (href !== null)
        void this.change({
          op: 'create',
          hotspot: { id: newHotspotId(this.hotspots), shape: 'rect', ...target.rect, href },
        });
    } else if (href === null) void this.change({ op: 'delete', id: target.id });
    else void this.change({ op: 'edit', id: target.id, href });
  };

  readonly removeHotspot = (): void => {
    const target = this.popover?.target;
    this.closePopover(true);
    if (target?.kind === 'edit') void this.change({ op: 'delete', id: target.id });
  };

  // ── Modes and keys ──────────────────────────────────────────────────────────────────────────
  toggleAddHotspot(): void {
    const { modes } = this.input;
    const on = !modes.addingHotspot;
    this.input.modes = { ...modes, addingHotspot: on, hotspotNav: on ? false : modes.hotspotNav };
    if (on) {
      this.current = -1;
      announce('Add hotspot: drag a rectangle on the picture, then enter a link.');
    } else this.dragRect = null;
  }

  toggleHotspotNav(fromKey = false): void {
    if (this.input.modes.hotspotNav) {
      this.endNavigation();
      announce(fromKey ? 'Exited hotspot mode.' : 'Hotspot mode off.');
      return;
    }
    const reason = this.input.shown.hotspotReason;
    if (reason !== null) {
      showError(reason);
      return;
    }
    instanceLifecycle.disarmDelete();
    this.input.modes = { ...this.input.modes, hotspotNav: true, addingHotspot: false };
    this.current = this.order[0] ?? -1;
    announce('Hotspot mode: arrow keys move between hotspots; Enter opens; E edits; Delete removes; Escape exits.');
  }

  endNavigation(): void {
    if (this.input.modes.hotspotNav) this.input.modes = { ...this.input.modes, hotspotNav: false };
    this.current = -1;
  }

  private step(delta: number): void {
    const order = this.order;
    if (order.length === 0) return;
    const at = order.indexOf(this.current);
    const next = at < 0 ? (delta > 0 ? 0 : order.length - 1) : (at + delta + order.length) % order.length;
    this.current = order[next]!;
    announce(hotspotAnnouncement(this.hotspots[this.current]!));
  }

  /** The keys of hotspot navigation; true when handled. */
  handleKey(event: KeyboardEvent): boolean {
    if (!this.input.modes.hotspotNav) return false;
    const h = this.current >= 0 ? this.hotspots[this.current] : undefined;
    switch (event.key) {
      case 'ArrowRight':
      case 'ArrowDown':
        this.step(1);
        return true;
      case 'ArrowLeft':
      case 'ArrowUp':
        this.step(-1);
        return true;
      case 'Enter':
      case ' ':
        if (h) void openLink(h.href);
        return true;
      case 'e':
      case 'E':
      case 'F2':
        if (h && !event.ctrlKey && !event.metaKey && !event.altKey)
          void this.openPopover({ kind: 'edit', id: h.id }, `[data-hotspot-id="${CSS.escape(h.id)}"]`, h.href);
        return true;
      case 'Delete':
      case 'Backspace':
        if (h) void this.change({ op: 'delete', id: h.id });
        this.current = -1;
        return true;
      case 'Escape':
        this.toggleHotspotNav(true);
        return true;
      default:
        return false;
    }
  }

  /** The picture was deselected: adding and navigation end. */
  deselected(): void {
    const { modes } = this.input;
    if (modes.addingHotspot || modes.hotspotNav)
      this.input.modes = { ...modes, addingHotspot: false, hotspotNav: false };
    this.current = -1;
    this.dragRect = null;
    if (this.popover !== null || this.pendingRect !== null) this.closePopover(false);
  }
}
