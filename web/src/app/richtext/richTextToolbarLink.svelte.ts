// What a rich-text canvas gives the formatting toolbar while it is edited: its commands and value
// commands on the editing view (with the selection of the last blur put back for them), the
// state the toolbar draws from, and the toolbar's focus when the view's focus leaves.
import type { EditorState } from 'prosemirror-state';
import { TextSelection, type Command } from 'prosemirror-state';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import {
  canvasToolbar,
  type RichTextCommandName,
  type RichTextCommands,
  type RichTextValueCommands,
} from '../../lib/canvas/toolbarBridge.svelte';
import { headingCommand, listCommand, toggle } from '../../lib/richtext/editing';
import { textContainerSchema as schema } from '../../lib/richtext/schema';
import {
  alignCommand,
  clearCharacter,
  clearNumberFormat,
  colorCommand,
  fontFamilyCommand,
  fontSizeCommand,
  numberFormatCommand,
  projectionOf,
  selectionLink,
} from '../../lib/richtext/toolbarCommands';
import type { RichTextEditing, ToolbarActions } from './richTextEditing.svelte';
import type { RichTextLinks } from './richTextLinks.svelte';

export class RichTextToolbarLink implements ToolbarActions {
  // The selection at the last blur, put back for value commands and links when the view has none.
  private remembered: { from: number; to: number } | null = null;
  private readonly commands: RichTextCommands;
  private readonly valueCommands: RichTextValueCommands;

  constructor(
    private readonly props: { readonly dto: InstanceDto },
    private readonly editing: RichTextEditing,
    links: RichTextLinks,
  ) {
    const toggleLink: Command = (state, dispatch) => {
      const range = selectionLink(state);
      if (range === null) return links.openLinkPopover();
      dispatch?.(state.tr.removeMark(range.from, range.to, schema.marks.link!));
      return true;
    };
    const byName: Record<RichTextCommandName, Command> = {
      bold: toggle('strong'),
      italic: toggle('em'),
      underline: toggle('underline'),
      strike: toggle('strike'),
      h1: headingCommand(1),
      h2: headingCommand(2),
      h3: headingCommand(3),
      bulletList: listCommand(schema.nodes.bullet_list!),
      orderedList: listCommand(schema.nodes.ordered_list!),
      alignLeft: alignCommand('left'),
      alignCenter: alignCommand('center'),
      alignRight: alignCommand('right'),
      alignJustify: alignCommand('justify'),
      clearCharacter,
      link: toggleLink,
      notebookLink: () => links.openNotebookPicker(),
    };
    this.commands = Object.fromEntries(
      Object.entries(byName).map(([name, command]) => [name, () => this.exec(command, name === 'link')]),
    ) as RichTextCommands;
    this.valueCommands = {
      fontFamily: (key) => this.exec(fontFamilyCommand(key), true),
      fontSize: (px) => this.exec(fontSizeCommand(px), true),
      textColor: (color) => this.exec(colorCommand('textColor', color), true),
      highlight: (color) => this.exec(colorCommand('highlight', color), true),
      numberFormat: (format) => this.exec(numberFormatCommand(format), true),
      clearNumberFormat: () => this.exec(clearNumberFormat, true),
    };
  }

  register(): void {
    const view = this.editing.view;
    if (view && !this.editing.readOnly)
      canvasToolbar.registerRichText(this.props.dto.id, this.commands, projectionOf(view.state), this.valueCommands);
  }

  update(state: EditorState): void {
    canvasToolbar.update(this.props.dto.id, projectionOf(state));
  }

  blurred(selection: { from: number; to: number }): void {
    this.remembered = selection;
    this.checkFocusAfterBlur();
  }

  private restoreSelection(): void {
    const view = this.editing.view;
    if (!view || !this.remembered || !view.state.selection.empty) return;
    const { from, to } = this.remembered;
    const size = view.state.doc.content.size;
    if (from < 0 || to > size || from >= to) return;
    try {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
    } catch {
      // A range that no longer holds text is left alone.
    }
  }

  /** A toolbar command on the view's state; focus goes back to the view. */
  private exec(command: Command | null, restore = false): void {
    const view = this.editing.view;
    if (!view || !this.editing.writable()) return;
    if (restore) this.restoreSelection();
    if (command !== null) command(view.state, view.dispatch, view);
    view.focus();
  }

  /** Focus that moved to neither the view nor the formatting toolbar leaves the toolbar unfocused. */
  private checkFocusAfterBlur(): void {
    requestAnimationFrame(() => {
      const view = this.editing.view;
      const active = document.activeElement;
      if (
        !view ||
        (active && (view.dom.contains(active) || active.closest('[role="toolbar"][aria-label="Formatting"]')))
      )
        return;
      canvasToolbar.setFocused(this.props.dto.id, false);
    });
  }
}
