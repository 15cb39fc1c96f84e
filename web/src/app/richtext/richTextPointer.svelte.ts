// The pointer over one rich-text canvas's drawn text, mapped back to document positions: presses
// and drags select, a double-click selects a word, a Mod-press opens the link under it, a hovering
// pointer marks its link, and the click that selects the canvas places the caret at once.
import { onMount } from 'svelte';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import { pageView } from '../../lib/canvas/pageView.svelte';
import { clientRect } from '../../lib/canvas/pageZoom';
import { openLink } from '../../lib/links/openLink';
import { setFrameHooks } from '../../lib/picture/frameHooks';
import { wordRange } from '../../lib/richtext/layout/geometry';
import type { Placement } from '../../lib/richtext/layout/brickPlacement';
import { announce } from '../../lib/status/announcer.svelte';
import { contentPoint, placedLink } from './drawnEditing';
import { attachDrawnPointer } from './drawnPointer';
import type { RichTextDrawing } from './richTextDrawing.svelte';
import type { LinkActions, RichTextEditing } from './richTextEditing.svelte';

export class RichTextPointer {
  constructor(
    private readonly props: { readonly dto: InstanceDto },
    private readonly editing: RichTextEditing,
    private readonly drawing: RichTextDrawing,
    private readonly links: LinkActions,
  ) {
    onMount(() => setFrameHooks(this.props.dto.id, { selectedByClick: (event) => this.caretAtClick(event) }));
    onMount(() =>
      attachDrawnPointer(drawing.host, {
        frame: () => drawing.host.closest<HTMLElement>('.vx-canvas'),
        takesPresses: () => drawing.selected && pageView.moveMode !== 'move' && !pageView.formFillMode,
        writable: editing.writable,
        toContent: (x, y) => (drawing.drawnBox ? contentPoint(drawing.drawnBox, drawing.host, x, y) : null),
        viewBox: () => {
          const r = drawing.drawnBox ? clientRect(drawing.drawnBox) : null;
          return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
        },
        hit: (x, y) => drawing.geometry?.hit(x, y) ?? null,
        placementAt: (x, y) => drawing.geometry?.placementAt(x, y) ?? null,
        select: (anchor, head) => editing.selectRange(anchor, head),
        selectWord: (pos) => {
          if (!editing.view) return;
          const r = wordRange(editing.view.state.doc, pos);
          editing.selectRange(r.from, r.to);
        },
        open: (p) => this.openPlaced(p),
        hover: (p) => this.hoverPlaced(p),
        scrollBy: (dx, dy) => {
          drawing.host.scrollTop += dy;
          drawing.host.scrollLeft += dx;
        },
      }),
    );
  }

  private openPlaced(p: Placement): boolean {
    const view = this.editing.view;
    const link = view ? placedLink(view.state, p) : null;
    if (link?.kind === 'notebook') this.links.followNotebookNode(link.node);
    else if (link?.kind === 'link') void openLink(link.href);
    return link !== null;
  }

  private hoverPlaced(p: Placement | null): void {
    const { drawing } = this;
    const view = this.editing.view;
    if (!drawing.hoverLinks || !view) return;
    const link = placedLink(view.state, p);
    if (link?.from !== drawing.hovered?.from || link?.to !== drawing.hovered?.to)
      drawing.hovered = link && { from: link.from, to: link.to };
  }

  // The click that selects the canvas also places the caret where it landed and gives the editor
  // the focus at once, so the keys typed right after it reach the text.
  private caretAtClick(event: PointerEvent): boolean {
    const { drawnBox, host, geometry } = this.drawing;
    const view = this.editing.view;
    if (!view || !this.editing.writable() || pageView.moveMode === 'move' || pageView.formFillMode || !drawnBox)
      return false;
    const at = contentPoint(drawnBox, host, event.clientX, event.clientY);
    const pos = at === null ? null : (geometry?.hit(at.x, at.y) ?? null);
    if (pos === null) return false;
    this.editing.selectRange(pos, pos);
    if (!view.hasFocus()) return false;
    announce('Editing');
    return true;
  }
}
