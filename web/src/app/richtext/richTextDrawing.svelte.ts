// The drawn text of one rich-text canvas: its layer on the page host and the part the canvases
// above cover, where the text column starts, the document, selection and hovered link as drawn,
// the scrolling surface with its remembered position, and the natural size ("Fit to contents").
import { onMount, untrack } from 'svelte';
import type { Node as PMNode } from 'prosemirror-model';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import { captionInfo } from '../../lib/canvas/layoutMaths';
import { getPageHostContext } from '../../lib/canvas/pageHostContext';
import { instanceRecords } from '../../lib/canvas/instanceRecords.svelte';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { pageView } from '../../lib/canvas/pageView.svelte';
import { pageRect } from '../../lib/canvas/pageZoom';
import type { Region } from '../../lib/canvas/region';
import { compositeLayer } from '../../lib/canvas/stacking';
import type { DrawnGeometry } from '../../lib/richtext/layout/geometry';
import { brickHeight, type Rect } from '../../lib/richtext/layout/brickPlacement';
import { blockFontPx, DEFAULT_FONT_PX, styleOf } from '../../lib/richtext/layout/bricks';
import { createMeasurer, type TextMeasurer } from '../../lib/richtext/layout/measure';
import { naturalTextSize } from '../../lib/richtext/layout/naturalSize';
import { emptyDoc } from '../../lib/richtext/loader';
import { ScrollSaver, storedScroll } from '../../lib/richtext/scrollMemory';
import { appSettings } from '../../lib/settings/appSettings.svelte';

/** The gap between the frame and the text column, in page units. */
export const TEXT_INSET = 8;
/** The lane of the painted vertical bar at the canvas's right edge (`--vx-rt-bar-edge`). */
export const BAR_LANE = 10;

export class RichTextDrawing {
  // `host` is the scrolling surface over the drawn text (it takes the pointer).
  host!: HTMLDivElement;
  drawnBox = $state<HTMLDivElement | null>(null);
  hostWidth = $state(0);
  hostHeight = $state(0);
  hostScrollTop = $state(0);
  hostScrollLeft = $state(0);
  shownDoc = $state.raw<PMNode>(emptyDoc());
  geometry = $state.raw<DrawnGeometry | null>(null);
  // The editor's selection as drawn, and the link under a hovering pointer.
  selection = $state.raw({ from: 0, to: 0, head: 0 });
  hovered = $state.raw<{ from: number; to: number } | null>(null);
  // The painted scroll bars (or the native one, when the settings ask for it) scroll the host.
  scroller = $state<HTMLDivElement | null>(null);
  readonly nativeBar = $derived(appSettings.app?.rich_text_native_scrollbar === true);
  readonly selected = $derived.by(() => instanceSelection.isSelected(this.props.dto.id));
  readonly caption = $derived.by(() => captionInfo(this.props.dto) !== null);
  // In hover mode (and with a pointer that hovers) links look like links only under the pointer.
  readonly hoverLinks = $derived(
    appSettings.bundle?.link_highlight_mode === 'hover' &&
      !(typeof matchMedia === 'function' && matchMedia('(pointer: coarse), (hover: none)').matches),
  );
  // An empty text says what it is for until something is typed.
  readonly emptyText = $derived(
    this.shownDoc.childCount === 1 &&
      this.shownDoc.firstChild!.isTextblock &&
      this.shownDoc.firstChild!.content.size === 0,
  );
  // The empty block's size: its hint is drawn as the text typed there will be, one line of it.
  readonly emptyTextPx = $derived(this.emptyText ? blockFontPx(this.shownDoc.firstChild!) : DEFAULT_FONT_PX);
  readonly emptyTextLine = $derived(brickHeight(styleOf([], this.emptyTextPx)));
  // The scrollable size: the laid-out text with the inset around it.
  readonly scrollSize = $derived(
    this.geometry
      ? {
          width: Math.ceil(this.geometry.layout.textWidth) + 2 * TEXT_INSET,
          height: Math.ceil(this.geometry.layout.textHeight) + 2 * TEXT_INSET,
        }
      : { width: 0, height: 0 },
  );
  // The painted vertical bar is drawn over the text's right edge while the text is taller than
  // the canvas: the text then wraps short of the bar's lane instead of running under it. A
  // narrower text is never shorter, so the lane, once taken, is not given back by the new layout.
  readonly barLane = $derived(
    !this.nativeBar && this.geometry !== null && this.scrollSize.height > this.hostHeight ? BAR_LANE : 0,
  );
  /** The width the text is laid out in. */
  readonly textColumn = $derived(Math.max(1, this.hostWidth - 2 * TEXT_INSET - this.barLane));
  // The covered part, moved into the text column's coordinates.
  readonly covered = $derived.by((): Rect[] => {
    const region = this.coveredRegion;
    if (region === null || region.isEmpty()) return [];
    const dto = this.props.dto;
    return region
      .toLocal(dto.x + this.origin.x - this.hostScrollLeft, dto.y + this.origin.y - this.hostScrollTop)
      .rects.map((r) => ({ ...r }));
  });

  private coveredRegion = $state.raw<Region | null>(null);
  // Where the text column starts inside the frame (its border and the inset), in page units.
  private origin = $state({ x: TEXT_INSET, y: TEXT_INSET });
  private readonly pageHost = getPageHostContext();
  private layerId: string | null = null;
  private mounted = true;
  private naturalMeasurer: TextMeasurer | null = null;
  private readonly scrollSaver = new ScrollSaver(
    (patch) => void instanceRecords.updateSettings(this.props.dto.id, patch),
  );
  private scrollRestored = false;

  constructor(private readonly props: { readonly dto: InstanceDto }) {
    this.followOrigin();
    this.keepLayer();
    this.reportNaturalSize();
    onMount(() => {
      this.scroller = this.host;
      return () => {
        this.mounted = false;
        this.scrollSaver.flush();
      };
    });
  }

  /** Where a popup opens: 4 pixels below the drawn caret at a position, in the canvas's own coordinates. */
  anchorBelow(pos: number): { top: number; left: number } {
    if (this.geometry === null) return { top: 4, left: 0 };
    const c = this.geometry.caret(pos);
    const areaTop = this.host.parentElement?.offsetTop ?? 0;
    return {
      top: areaTop + TEXT_INSET + c.y + c.height - this.host.scrollTop + 4,
      left: Math.max(0, TEXT_INSET + c.x - this.host.scrollLeft),
    };
  }

  // ── The covered part ─────────────────────────────────────────────────────────────────────
  // The text is laid out around the canvases above this one and drawn; the view stays invisible over it.
  private followOrigin(): void {
    $effect(() => {
      void this.hostWidth;
      void this.hostHeight;
      const box = this.drawnBox;
      const frame = box?.closest<HTMLElement>('.vx-canvas');
      if (!box || !frame) return;
      const outer = pageRect(frame);
      const inner = pageRect(box);
      const next = { x: inner.left - outer.left, y: inner.top - outer.top };
      if (next.x !== this.origin.x || next.y !== this.origin.y) this.origin = next;
    });
  }

  private keepLayer(): void {
    const pageHost = this.pageHost;
    onMount(() => {
      const dto = this.props.dto;
      const id = pageHost.host.addLayer(
        {
          zIndex: () => compositeLayer(this.props.dto.z_index, this.props.dto.z_minor ?? 0),
          groupId: () => this.props.dto.group_id,
          onOcclusionChanged: (region) => (this.coveredRegion = region),
        },
        { x: dto.x, y: dto.y, width: Math.max(0, dto.width), height: Math.max(0, dto.height) },
        ['reflowable'],
      );
      this.layerId = id;
      return () => {
        this.layerId = null;
        if (pageHost.host.has(id)) pageHost.host.removeLayer(id);
      };
    });
    // A move, a resize or a restacking makes the host reconcile.
    $effect(() => {
      const dto = this.props.dto;
      const rect = { x: dto.x, y: dto.y, width: Math.max(0, dto.width), height: Math.max(0, dto.height) };
      void dto.z_index;
      void dto.z_minor;
      void dto.group_id;
      if (this.layerId !== null && pageHost.host.has(this.layerId)) pageHost.host.setRect(this.layerId, rect);
      else pageHost.host.invalidate();
    });
  }

  // ── The natural size ("Fit to contents") ───────────────────────────────────────────────
  private reportNaturalSize(): void {
    $effect(() => {
      const doc = this.shownDoc;
      const id = this.props.dto.id;
      untrack(() =>
        pageView.setNaturalSize(
          id,
          hasInline(doc)
            ? {
                width: this.props.dto.width,
                height: this.props.dto.height,
                resolve: () => this.naturalSize(doc),
              }
            : { width: null, height: null },
        ),
      );
    });
    onMount(() => {
      const id = this.props.dto.id;
      return () => pageView.setNaturalSize(id, null);
    });
  }

  private naturalSize(doc: PMNode): { width: number | null; height: number | null } {
    this.naturalMeasurer ??= createMeasurer(this.host);
    const line = parseFloat(getComputedStyle(this.host).lineHeight);
    const contentWidth =
      pageView.contentWidth > 0 ? pageView.contentWidth : (this.pageHost.contentEl()?.clientWidth ?? 0);
    const size = naturalTextSize({
      doc,
      pageContentWidth: contentWidth,
      lineHeight: Number.isFinite(line) && line > 0 ? line : 24,
      gutter: TEXT_INSET,
      measure: this.naturalMeasurer.measure,
      frame: {
        width: Math.max(0, this.props.dto.width - (this.hostWidth - 2 * TEXT_INSET)),
        height: Math.max(0, this.props.dto.height - (this.hostHeight - 2 * TEXT_INSET)),
      },
    });
    return size ?? { width: null, height: null };
  }

  // ── The scroll position ──────────────────────────────────────────────────────────────
  restoreScrollOnce(): void {
    if (this.scrollRestored) return;
    this.scrollRestored = true;
    requestAnimationFrame(() => {
      if (!this.mounted) return;
      const host = this.host;
      const at = storedScroll(this.props.dto.settings, {
        top: host.scrollHeight - host.clientHeight,
        left: host.scrollWidth - host.clientWidth,
      });
      this.scrollSaver.restored(at);
      host.scrollTop = at.top;
      host.scrollLeft = at.left;
    });
  }

  readonly scrolled = (): void => {
    this.hostScrollTop = this.host.scrollTop;
    this.hostScrollLeft = this.host.scrollLeft;
    this.scrollSaver.scrolled({ top: this.host.scrollTop, left: this.host.scrollLeft });
  };
}

function hasInline(doc: PMNode): boolean {
  let found = false;
  doc.descendants((n) => {
    if (found) return false;
    if (n.isInline) found = true;
    return !found;
  });
  return found;
}
