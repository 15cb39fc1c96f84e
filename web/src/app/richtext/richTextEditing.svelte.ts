// The editing of one rich-text canvas: the invisible editing view over the canvas's document,
// loaded and saved through the document store and read-only until it has arrived (and for good
// when it needs a newer version or could not be read whole); typed input, paste and the frame's
// keys; and the caret kept in view.
import { onMount, untrack } from 'svelte';
import type { Node as PMNode } from 'prosemirror-model';
import { TextSelection, type EditorState } from 'prosemirror-state';
import { EditorView } from 'prosemirror-view';
import { parseSettings } from '../../lib/canvas/instance';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import { instanceCaptions } from '../../lib/canvas/instanceCaptions.svelte';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { pageView } from '../../lib/canvas/pageView.svelte';
import { canvasToolbar } from '../../lib/canvas/toolbarBridge.svelte';
import { hrefFromText } from '../../lib/links/safeLinkHref';
import {
  autoLinkTransaction,
  clipboardImageCount,
  editorPlugins,
  linkedTextSlice,
  plainTextSlice,
  stateFor,
  type DroppedImages,
} from '../../lib/richtext/editing';
import { documentNotice, emptyDoc, loadStoredText, type DocNotice } from '../../lib/richtext/loader';
import { richTextDocs } from '../../lib/richtext/richTextDocs.svelte';
import { textInHand } from '../../lib/place/placeMemory.svelte';
import { alignOf } from '../../lib/richtext/schema';
import { alignCommand } from '../../lib/richtext/toolbarCommands';
import { announce } from '../../lib/status/announcer.svelte';
import { keepCaretInView, selectFromPointer } from './drawnEditing';
import { TEXT_INSET, type RichTextDrawing } from './richTextDrawing.svelte';

/** What the links of the text do for the editing view's keys and clicks. */
export interface LinkActions {
  openLinkPopover(): boolean;
  openNotebookPicker(range?: { from: number; to: number }): boolean;
  followLinkAtCursor(): boolean;
  followNotebookNode(node: PMNode): void;
}

/** What the formatting toolbar hears of the editing view. */
export interface ToolbarActions {
  register(): void;
  update(state: EditorState): void;
  /** The view lost the focus with this selection. */
  blurred(selection: { from: number; to: number }): void;
}

export class RichTextEditing {
  /** The element that holds the invisible editing view. */
  viewEl!: HTMLDivElement;
  view: EditorView | null = null;
  // Nothing is accepted before the document has arrived, nor after a failed load.
  loaded = $state(false);
  notice = $state<DocNotice>(null);
  dropped = $state<DroppedImages | null>(null);
  /** The person scrolled on their own since their last key in the editor. */
  userScrolled = false;
  readonly formTarget = $derived.by(() => {
    const s = parseSettings(this.props.dto.settings);
    return s.formTarget !== null && typeof s.formTarget === 'object' && !Array.isArray(s.formTarget);
  });
  readonly readOnly = $derived(!this.loaded || this.notice !== null || this.formTarget);
  readonly failure = $derived.by(() => richTextDocs.failureFor(this.props.dto.id));

  private links!: LinkActions;
  private toolbar!: ToolbarActions;
  private mounted = true;
  private hasUserEdited = false;
  private focused = false;
  private revealWanted = false;
  private pointerSelecting = false;

  constructor(
    private readonly props: { readonly dto: InstanceDto },
    private readonly drawing: RichTextDrawing,
  ) {
    this.keepCaretInView();
    this.mountView();
    this.followStore();
    this.takeFrameKeys();
    this.announceFailures();
  }

  /** The links and the toolbar, which are made after the editing they act on. */
  connect(links: LinkActions, toolbar: ToolbarActions): void {
    this.links = links;
    this.toolbar = toolbar;
  }

  readonly writable = (): boolean => !this.readOnly && this.view !== null;

  private text(): string {
    return this.view ? JSON.stringify(this.view.state.doc.toJSON()) : '';
  }

  // ── Loading and saving ─────────────────────────────────────────────────────────────────────
  async load(): Promise<void> {
    const id = this.props.dto.id;
    try {
      await this.loadStored(id);
    } finally {
      // A text that could not be shown cannot take its caret back; the keys waiting for it go on.
      if (!this.loaded && textInHand.resume?.canvas === id) textInHand.resume = null;
    }
  }

  private async loadStored(id: string): Promise<void> {
    const reply = await richTextDocs.loadDoc(id);
    const view = this.view;
    if (!this.mounted || id !== this.props.dto.id || this.hasUserEdited || view === null || reply.data === null) return;
    if (!(view.state.doc.eq(emptyDoc()) || this.formTarget)) return;
    const result = loadStoredText(reply.data);
    this.notice = documentNotice(reply.schemaVersion, result);
    view.updateState(stateFor(result.doc, view.state.plugins));
    this.drawing.shownDoc = view.state.doc;
    this.drawing.selection = selectionOf(view.state);
    this.loaded = true;
    this.drawing.restoreScrollOnce();
  }

  private saveNow(): void {
    if (this.hasUserEdited && !this.readOnly && this.view) void richTextDocs.flushSave(this.props.dto.id, this.text());
  }

  readonly retrySave = (): void => {
    if (this.hasUserEdited && this.view) void richTextDocs.flushSave(this.props.dto.id, this.text());
  };

  // ── Keeping the caret in view ────────────────────────────────────────────────────────────
  // After a caret move from the keyboard or an edit (not while the user scrolls on their own since
  // their last key in the editor), the view scrolls as little as needed to show the caret line.
  private keepCaretInView(): void {
    $effect(() => {
      const g = this.drawing.geometry;
      const head = this.drawing.selection.head;
      if (!this.revealWanted || g === null || this.view === null || g.doc !== this.view.state.doc) return;
      this.revealWanted = false;
      untrack(() => keepCaretInView(this.drawing.host, g, head, TEXT_INSET));
    });
  }

  /** Selects anchor..head for the pointer, which does not scroll the caret into view. */
  selectRange(anchor: number, head: number): void {
    if (!this.view) return;
    this.pointerSelecting = true;
    selectFromPointer(this.view, anchor, head);
    this.pointerSelecting = false;
  }

  // ── Clipboard text commands and leaving ────────────────────────────────────────────────────
  private pastePlain(keepMarks: boolean): boolean {
    const view = this.view;
    if (!view || !this.writable()) return false;
    const marks = keepMarks ? (view.state.storedMarks ?? view.state.selection.$from.marks()) : null;
    void navigator.clipboard
      ?.readText()
      .then((clip) => {
        if (!this.view || !this.writable()) return;
        this.view.dispatch(this.view.state.tr.replaceSelection(plainTextSlice(clip, marks)).scrollIntoView());
      })
      .catch(() => {});
    return true;
  }

  private leave(): boolean {
    const frame = this.drawing.host.closest<HTMLElement>('.vx-canvas');
    if (pageView.editingId === this.props.dto.id) pageView.editingId = null;
    frame?.focus({ preventScroll: true });
    announce('Selected');
    return true;
  }

  // ── The view ─────────────────────────────────────────────────────────────────────────────
  private mountView(): void {
    onMount(() => {
      const parser = typeof DOMParser === 'undefined' ? null : new DOMParser();
      const links = this.links;
      const plugins = editorPlugins({
        openLinkPopover: () => links.openLinkPopover(),
        pastePlain: (keepMarks) => this.pastePlain(keepMarks),
        leave: () => this.leave(),
        followLink: () => links.followLinkAtCursor(),
      });
      this.view = new EditorView(this.viewEl, {
        state: stateFor(emptyDoc(), plugins),
        editable: () => this.writable(),
        attributes: { class: 'vx-richtext', role: 'textbox', 'aria-label': 'Rich text', 'aria-multiline': 'true' },
        dispatchTransaction: (tr) => {
          const view = this.view;
          if (!view) return;
          if (tr.docChanged && !this.writable()) return;
          view.updateState(view.state.apply(tr));
          this.drawing.shownDoc = view.state.doc;
          this.drawing.selection = selectionOf(view.state);
          if (
            (tr.selectionSet || tr.docChanged) &&
            this.focused &&
            this.drawing.selected &&
            this.writable() &&
            !this.userScrolled &&
            !this.pointerSelecting
          )
            this.revealWanted = true;
          this.toolbar.update(view.state);
          if (this.focused && this.writable()) textInHand.moved(this.props.dto.id, view.state.selection.head);
          if (tr.docChanged) {
            this.hasUserEdited = true;
            richTextDocs.scheduleSave(this.props.dto.id, this.text());
          }
        },
        // The drawn text keeps its own caret in view.
        handleScrollToSelection: () => true,
        handleTextInput: (v, from, to, typed) => {
          if (!this.writable()) return true;
          if (typed === '[' && from === to && from > 0 && v.state.doc.textBetween(from - 1, from) === '[') {
            v.dispatch(v.state.tr.insertText('[', from, to));
            links.openNotebookPicker({ from: from - 1, to: from + 1 });
            return true;
          }
          if (typed !== ' ') return false;
          v.dispatch(v.state.tr.insertText(' ', from, to));
          const link = autoLinkTransaction(v.state, v.state.selection.from - 1);
          if (link) v.dispatch(link);
          return true;
        },
        handlePaste: (v, event) => {
          if (!this.writable()) return true;
          const data = event.clipboardData;
          const images = parser ? clipboardImageCount(data, (html) => parser.parseFromString(html, 'text/html')) : 0;
          if (images > 0) {
            const dropped = this.dropped;
            this.dropped = dropped
              ? { images: dropped.images + images, pastes: dropped.pastes + 1 }
              : { images, pastes: 1 };
          }
          const html = data?.getData('text/html') ?? '';
          const plain = (data?.getData('text/plain') ?? '').trim();
          if (html.trim() === '' && plain !== '') {
            const href = hrefFromText(plain);
            if (href !== null) {
              v.dispatch(
                v.state.tr
                  .replaceSelection(linkedTextSlice(plain, href, v.state.selection.$from.marks()))
                  .scrollIntoView(),
              );
              return true;
            }
          }
          return false;
        },
        handleDOMEvents: {
          keydown: () => {
            this.userScrolled = false;
            return false;
          },
          focus: () => {
            this.focused = true;
            if (!this.readOnly) {
              instanceSelection.select(this.props.dto.id);
              pageView.editingId = this.props.dto.id;
              this.toolbar.register();
              textInHand.moved(this.props.dto.id, this.view?.state.selection.head ?? 0);
            }
            return false;
          },
          blur: (v) => {
            this.focused = false;
            // Another window taking the keys leaves the text in hand: they come back to it.
            if (document.hasFocus()) textInHand.left(this.props.dto.id);
            const { from, to } = v.state.selection;
            this.toolbar.blurred({ from, to });
            if (pageView.editingId === this.props.dto.id) pageView.editingId = null;
            this.saveNow();
            return false;
          },
        },
      });
      void this.load();
      return () => {
        this.mounted = false;
        textInHand.left(this.props.dto.id);
        if (textInHand.resume?.canvas === this.props.dto.id) textInHand.resume = null;
        richTextDocs.cancel(this.props.dto.id);
        this.saveNow();
        canvasToolbar.clear(this.props.dto.id);
        this.view?.destroy();
        this.view = null;
      };
    });
  }

  // ── What the stores ask of the view ───────────────────────────────────────────────────────
  private followStore(): void {
    // A changed reload epoch (the forms screen appended answers) loads the document again.
    let seenEpoch: number | null = null;
    $effect(() => {
      const now = richTextDocs.reloadEpochFor(this.props.dto.id);
      if (seenEpoch !== null && now !== seenEpoch) void this.load();
      seenEpoch = now;
    });

    // Read-only changes reach the view's editable flag; a canvas that became read-only gives up the toolbar.
    $effect(() => {
      if (this.readOnly) canvasToolbar.clear(this.props.dto.id);
      this.view?.setProps({});
    });

    // A caption directive (set an alignment, take the focus) is carried out once the
    // document has arrived, then cleared.
    $effect(() => {
      const d = instanceCaptions.captionDirective;
      const view = this.view;
      if (d === null || d.id !== this.props.dto.id || !this.loaded || !view) return;
      instanceCaptions.captionDirective = null;
      if (d.align !== null && this.writable()) alignCommand(alignOf(d.align))(view.state, view.dispatch);
      if (d.focus) view.focus();
    });

    // A page loaded again puts the caret back where it was in the text being written in (at most
    // at the end of what was saved) and gives the text the keys, once the document has arrived; a
    // text that cannot be written in now gives them to its frame. What the person chose in the
    // meantime (another canvas, another control) keeps them.
    $effect(() => {
      const r = textInHand.resume;
      const view = this.view;
      if (r === null || r.canvas !== this.props.dto.id || !this.loaded || !view) return;
      textInHand.resume = null;
      untrack(() => {
        if (!instanceSelection.isSelected(r.canvas) || !keysUnclaimed()) return;
        if (!this.writable()) {
          instanceSelection.focusRequest = this.props.dto.id;
          return;
        }
        view.focus();
        const doc = view.state.doc;
        const at = TextSelection.near(doc.resolve(Math.min(r.caret, doc.content.size)));
        view.dispatch(view.state.tr.setSelection(at));
      });
    });

    // Entering editing from the frame (Enter, F2 or the edit button) focuses the view.
    $effect(() => {
      if (pageView.editingId === this.props.dto.id && this.view && !this.view.hasFocus()) {
        this.view.focus();
        announce('Editing');
      }
    });
  }

  // The frame's own keys: Space enters editing; a printable character enters and is typed.
  private takeFrameKeys(): void {
    onMount(() => {
      const frame = this.drawing.host.closest<HTMLElement>('.vx-canvas');
      if (!frame) return;
      const onKey = (event: KeyboardEvent) => {
        const view = this.view;
        if (event.target !== frame || event.isComposing || !view) return;
        const printable =
          event.key.length === 1 && event.key !== ' ' && !event.ctrlKey && !event.metaKey && !event.altKey;
        if (event.key === ' ' && !event.ctrlKey && !event.metaKey && !event.altKey) {
          event.preventDefault();
          view.focus();
          announce('Editing');
        } else if (printable && this.writable()) {
          event.preventDefault();
          view.focus();
          announce('Editing');
          view.dispatch(view.state.tr.insertText(event.key));
        }
      };
      frame.addEventListener('keydown', onKey);
      return () => frame.removeEventListener('keydown', onKey);
    });
  }

  // Each failure is announced once per phase.
  private announceFailures(): void {
    const announced = new Set<string>();
    $effect(() => {
      const f = this.failure;
      if (!f || announced.has(f.phase)) return;
      announced.add(f.phase);
      announce(
        f.phase === 'save'
          ? 'This canvas could not be saved. The last change is not in the notebook.'
          : "This canvas's saved text could not be read. It is showing empty because nothing could be loaded.",
        'assertive',
      );
    });
  }
}

/** Nothing in the page has the keys yet. */
function keysUnclaimed(): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}

function selectionOf(state: EditorState): { from: number; to: number; head: number } {
  const { from, to, head } = state.selection;
  return { from, to, head };
}
