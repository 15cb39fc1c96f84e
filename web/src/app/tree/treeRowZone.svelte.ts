// The child list of one notebook tree row as a drop zone of the drag kit: the items the kit is
// shown while a drag is considered, the dragged row standing in its placeholder, and a drop
// carried out as a move of the node (refused into its own subtree).
import { SHADOW_PLACEHOLDER_ITEM_ID, TRIGGERS, type DndEvent } from 'svelte-dnd-action';
import type { Attachment } from 'svelte/attachments';
import { announce } from '../../lib/status/announcer.svelte';
import { showError } from '../../lib/status/notices.svelte';
import { treeEdits } from '../../lib/tree/treeEdits.svelte';
import { treeView } from '../../lib/tree/treeView.svelte';
import type { NodeKind } from '../../lib/tree/treeView.svelte';
import type { NodeRecord } from '../../lib/ipc/commands.gen';
import { moveMessage } from '../../lib/tree/treeActions';
import type { TreeRowFocus } from './treeRowFocus.svelte';

export interface ZoneItem {
  id: string;
  kind: NodeKind;
  name: string;
}

// The drag kit gives each list item a tab index; the items are plain wrappers of the rows (the
// rows take the focus), and a focusable wrapper would stand between the rows and their group for
// assistive technology, so the index is taken off as often as the kit puts it on.
export const plainItems: Attachment<HTMLUListElement> = (ul) => {
  const strip = () => {
    for (const li of ul.children) if (li.hasAttribute('tabindex')) li.removeAttribute('tabindex');
  };
  strip();
  const watch = new MutationObserver(strip);
  watch.observe(ul, { childList: true, subtree: true, attributeFilter: ['tabindex'] });
  return () => watch.disconnect();
};

// At a drag's start the kit puts a placeholder with a stand-in id where the row was, and gives it
// the row's id one frame later. The placeholder shows the dragged row, so that the gap it leaves
// has the row's height from the start. The row that follows the pointer keeps the size and the
// grip it was taken with (the zones turn the kit's reshaping off, see TreeRow.svelte): reshaped
// after a placeholder measured while a neighbouring list was still growing into place, it slid
// off the pointer, and a drop then landed lower than the pointer showed.
export function zoneNode(item: ZoneItem): NodeRecord | undefined {
  if (item.id === SHADOW_PLACEHOLDER_ITEM_ID)
    return treeView.draggedId === null ? undefined : treeView.nodes.get(treeView.draggedId);
  return treeView.nodes.get(item.id);
}

function endDrag(droppedId: string | null): void {
  treeView.endDragExpand(droppedId);
  treeView.dragActive = false;
  treeView.draggedId = null;
}

export class TreeRowZone {
  private considering = $state(false);
  private localItems = $state.raw<ZoneItem[]>([]);
  private readonly storeItems = $derived.by(() =>
    treeView.childrenOf(this.row.node.id).map((c): ZoneItem => ({ id: c.id, kind: c.kind, name: c.name })),
  );
  readonly items = $derived(this.considering ? this.localItems : this.storeItems);

  constructor(private readonly row: TreeRowFocus) {}

  readonly onConsider = (event: CustomEvent<DndEvent<ZoneItem>>): void => {
    this.localItems = event.detail.items;
    this.considering = true;
    if (!treeView.dragActive) {
      treeView.dragActive = true;
      treeView.draggedId = event.detail.info.id;
      treeView.beginDragExpand();
    }
  };

  readonly onFinalize = async (event: CustomEvent<DndEvent<ZoneItem>>): Promise<void> => {
    const { items, info } = event.detail;
    const node = this.row.node;
    this.considering = false;
    if (info.trigger === TRIGGERS.DROPPED_INTO_ANOTHER) return;
    if (info.trigger !== TRIGGERS.DROPPED_INTO_ZONE) return endDrag(null);
    const draggedId = info.id;
    const dragged = treeView.nodes.get(draggedId);
    if (dragged?.kind === 'group' && treeView.ancestorsInclusive(node.id).includes(draggedId)) {
      showError(`Can't move ${dragged.name} into its own subtree.`);
      return endDrag(null);
    }
    const order = items.map((i) => i.id);
    const moved = await treeEdits.moveNode(draggedId, node.id, treeView.resolvePosition(order, draggedId));
    if (moved) {
      announce(`Moved ${dragged?.name ?? 'item'} into ${this.row.node.name}.`);
      endDrag(draggedId);
    } else {
      showError(moveMessage(treeView.lastError));
      endDrag(null);
    }
  };
}
