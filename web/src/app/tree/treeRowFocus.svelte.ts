// One notebook tree row's place in the tree: its element, whether it can be and is expanded, the
// roving focus moved to a row by id, and choosing the row as the one the inspector shows.
import { tick } from 'svelte';
import { instanceCaptions } from '../../lib/canvas/instanceCaptions.svelte';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { treeView } from '../../lib/tree/treeView.svelte';
import type { NodeRecord } from '../../lib/ipc/commands.gen';

export class TreeRowFocus {
  rowEl!: HTMLDivElement;
  readonly expandable = $derived.by(() => this.node.kind !== 'page' && !this.node.is_archived);
  readonly expanded = $derived.by(() => this.expandable && treeView.expandedIds.has(this.node.id));

  constructor(private readonly props: { readonly node: NodeRecord }) {}

  get node(): NodeRecord {
    return this.props.node;
  }

  async focusRow(id: string | undefined): Promise<void> {
    if (id === undefined) return;
    treeView.setFocused(id);
    await tick();
    document.querySelector<HTMLElement>(`.tree-row[data-node-id="${CSS.escape(id)}"]`)?.focus();
  }

  /** The focus goes back to this row. */
  refocus(): void {
    void this.focusRow(this.node.id);
  }

  async expand(): Promise<void> {
    if (!this.expandable) return;
    const id = this.node.id;
    treeView.expandedIds.add(id);
    await treeView.loadChildren(id);
    if (treeView.lastError) treeView.expandedIds.delete(id);
  }

  collapse(): void {
    treeView.expandedIds.delete(this.node.id);
  }

  // A row the person chooses is what the inspector shows: a canvas chosen earlier lets go of the
  // selection, or it would stay the inspector's item.
  chooseRow(): void {
    instanceSelection.clearSelection();
    // A new page's text that has not yet taken the keys does not take them from this row.
    if (instanceCaptions.captionDirective?.focus) instanceCaptions.captionDirective = null;
    treeView.selectNode(this.node.id);
  }
}
