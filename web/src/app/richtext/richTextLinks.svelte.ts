// The links of one rich-text canvas: the link popover that adds, changes or removes the address
// of the selection, the notebook link picker ("[[" typed or the toolbar) and following the link
// or notebook link at the caret.
import type { Node as PMNode } from 'prosemirror-model';
import { NodeSelection, type EditorState } from 'prosemirror-state';
import { openLink } from '../../lib/links/openLink';
import { DOC_CAP, linkRangeAt, measuredLength } from '../../lib/richtext/editing';
import { createNotebookLinkNode } from '../../lib/richtext/labels';
import { followNotebookLink, type CanvasItem, type PickerItem } from '../../lib/richtext/notebookLinks';
import { followDeps } from '../../lib/richtext/notebookLinkSources';
import { textContainerSchema as schema } from '../../lib/richtext/schema';
import { announce } from '../../lib/status/announcer.svelte';
import type { LinkActions, RichTextEditing } from './richTextEditing.svelte';
import type { RichTextDrawing } from './richTextDrawing.svelte';

const AT_SIZE_LIMIT = 'Link not added — this canvas is at its size limit.';

export class RichTextLinks implements LinkActions {
  popover = $state<{ from: number; to: number; existing: string | null; top: number; left: number } | null>(null);
  picker = $state<{ from: number; to: number; top: number; left: number } | null>(null);

  constructor(
    private readonly editing: RichTextEditing,
    private readonly drawing: RichTextDrawing,
  ) {}

  // ── The link popover ─────────────────────────────────────────────────────────────────────
  openLinkPopover(): boolean {
    const view = this.editing.view;
    if (!view || !this.editing.writable()) return false;
    const { from, to } = view.state.selection;
    const range = linkRangeAt(view.state, from);
    const existing = range ? String(range.mark.attrs.href) : null;
    this.popover = { from: range?.from ?? from, to: range?.to ?? to, existing, ...this.drawing.anchorBelow(from) };
    return true;
  }

  readonly closePopover = (): void => {
    this.popover = null;
    this.editing.view?.focus();
  };

  readonly applyLink = (href: string | null): void => {
    const view = this.editing.view;
    const p = this.popover;
    if (!view || !p) return;
    const linkType = schema.marks.link!;
    if (href === null) {
      if (p.from < p.to) view.dispatch(view.state.tr.removeMark(p.from, p.to, linkType));
      this.closePopover();
      return;
    }
    if (p.from < p.to) {
      view.dispatch(view.state.tr.removeMark(p.from, p.to, linkType).addMark(p.from, p.to, linkType.create({ href })));
    } else {
      const tr = view.state.tr.insert(p.from, schema.text(href, [linkType.create({ href })]));
      if (measuredLength(tr.doc) > DOC_CAP) {
        announce(AT_SIZE_LIMIT, 'assertive');
        this.closePopover();
        return;
      }
      view.dispatch(tr);
    }
    this.closePopover();
  };

  readonly removeLink = (): void => {
    const view = this.editing.view;
    const p = this.popover;
    if (view && p && p.existing !== null) view.dispatch(view.state.tr.removeMark(p.from, p.to, schema.marks.link!));
    this.closePopover();
  };

  followLinkAtCursor(): boolean {
    const view = this.editing.view;
    if (!view) return false;
    const atom = notebookLinkAt(view.state);
    if (atom !== null) {
      this.followNotebookNode(atom);
      return true;
    }
    const range = linkRangeAt(view.state, view.state.selection.from);
    if (range === null) return false;
    void openLink(String(range.mark.attrs.href));
    return true;
  }

  // ── Notebook links ───────────────────────────────────────────────────────────────────────
  /** The picker replaces the given range ("[[" typed), or the selection (the toolbar). */
  openNotebookPicker(range?: { from: number; to: number }): boolean {
    const view = this.editing.view;
    if (!view || !this.editing.writable()) return false;
    const { from, to } = range ?? view.state.selection;
    this.picker = { from, to, ...this.drawing.anchorBelow(from) };
    return true;
  }

  readonly closePicker = (): void => {
    this.picker = null;
    this.editing.view?.focus();
  };

  readonly insertNotebookLink = (canvas: CanvasItem, notebook: PickerItem): void => {
    const view = this.editing.view;
    const p = this.picker;
    if (!view || !p || !this.editing.writable()) return this.closePicker();
    let node: PMNode;
    try {
      node = createNotebookLinkNode({
        canvasId: canvas.id,
        label: canvas.title,
        notebookId: notebook.id || undefined,
        notebookTitle: notebook.title,
      });
    } catch {
      return this.closePicker();
    }
    const size = view.state.doc.content.size;
    const { from, to } = p.from >= 0 && p.to <= size && p.from <= p.to ? p : view.state.selection;
    view.dispatch(view.state.tr.replaceWith(from, to, node).scrollIntoView());
    this.closePicker();
  };

  followNotebookNode(node: PMNode): void {
    void followNotebookLink(
      { canvasId: String(node.attrs.canvasId), notebookId: String(node.attrs.notebookId ?? '') },
      followDeps,
    );
  }
}

/** The notebook link at the selection: the selected atom, or the one just after or before the cursor. */
function notebookLinkAt(state: EditorState): PMNode | null {
  const sel = state.selection;
  const type = schema.nodes.notebook_link;
  if (sel instanceof NodeSelection) return sel.node.type === type ? sel.node : null;
  const { nodeAfter, nodeBefore } = sel.$from;
  if (nodeAfter?.type === type) return nodeAfter;
  return nodeBefore?.type === type ? nodeBefore : null;
}
