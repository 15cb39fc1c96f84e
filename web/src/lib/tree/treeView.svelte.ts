// The open notebook's node tree as the page holds it: the loaded nodes in their order, which rows
// are expanded, selected and focused, the rows a drag opens and closes again, the loading of a
// node's children and ancestors, and the last error of every tree part. The parts that open
// notebooks and change nodes (notebookOpening, treeEdits, pageSettingsWrites) keep their answers
// here.
import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import { errorText, invokeCommand } from '../ipc/invoke';
import { notebookEdited } from '../notebook/notebookEdits';
import type { NodeRecord } from '../ipc/commands.gen';

export type NodeKind = 'notebook' | 'group' | 'page';

export type NodePosition = { type: 'append' } | { type: 'prepend' } | { type: 'after'; sibling_id: string };

export interface NewNode {
  kind: NodeKind;
  parent_id: string | null;
  name: string;
  position: NodePosition;
}

export interface ActionRequest {
  nodeId: string;
  action: string;
  nonce: number;
}

/** Rows this deep are not shown; the list says the structure must change instead. */
export const TREE_DEPTH_LIMIT = 64;

// Position keys are lower-case hexadecimal: comparing code units sorts them like the bytes they encode.
const byPosition = (a: NodeRecord, b: NodeRecord) => (a.position < b.position ? -1 : a.position > b.position ? 1 : 0);

export class TreeView {
  readonly nodes = new SvelteMap<string, NodeRecord>();
  readonly expandedIds = new SvelteSet<string>();
  lastError = $state<string | null>(null);
  selectedId = $state<string | null>(null);
  focusedId = $state<string | null>(null);
  verbInFlight = $state(false);
  dragActive = $state(false);
  draggedId = $state<string | null>(null);
  actionRequest = $state.raw<ActionRequest | null>(null);

  #savedExpansion: Set<string> | null = null;
  #nonce = 0;

  // ---- reading and view state -------------------------------------------------------------

  childrenOf(parent: string | null): NodeRecord[] {
    const children: NodeRecord[] = [];
    for (const node of this.nodes.values()) if (node.parent_id === parent) children.push(node);
    return children.sort(byPosition);
  }

  /** The ids of the shown rows, depth first. */
  get visibleOrder(): string[] {
    const order: string[] = [];
    const walk = (parent: string | null, depth: number) => {
      if (depth >= TREE_DEPTH_LIMIT) return;
      for (const child of this.childrenOf(parent)) {
        order.push(child.id);
        if (child.kind !== 'page' && !child.is_archived && this.expandedIds.has(child.id)) walk(child.id, depth + 1);
      }
    };
    walk(null, 0);
    return order;
  }

  toggleExpanded(id: string): void {
    if (this.expandedIds.has(id)) this.expandedIds.delete(id);
    else this.expandedIds.add(id);
  }

  selectNode(id: string | null): void {
    this.selectedId = id;
  }

  setFocused(id: string | null): void {
    this.focusedId = id;
  }

  ancestorsInclusive(id: string): string[] {
    const chain: string[] = [];
    const seen = new Set<string>();
    let current: string | null = id;
    while (current !== null && !seen.has(current)) {
      seen.add(current);
      chain.push(current);
      current = this.nodes.get(current)?.parent_id ?? null;
    }
    return chain;
  }

  loadedDescendantCount(id: string): number {
    return this.descendants(id).size - 1;
  }

  /** Hands the keyboard focus to a shown row when the focused one is gone or hidden. */
  syncFocus(): void {
    const shown = this.visibleOrder;
    if (shown.length === 0) {
      this.focusedId = null;
      return;
    }
    const focused = this.focusedId;
    if (focused !== null && shown.includes(focused)) return;
    if (focused === null) {
      this.focusedId = shown[0]!;
      return;
    }
    const ancestor = this.ancestorsInclusive(focused).find((id) => shown.includes(id));
    this.focusedId = ancestor ?? shown[0]!;
  }

  /** The place to send for the id's spot in the order: first (or missing) is prepend, else after its predecessor. */
  resolvePosition(order: readonly string[], id: string): NodePosition {
    const at = order.indexOf(id);
    if (at <= 0) return { type: 'prepend' };
    return { type: 'after', sibling_id: order[at - 1]! };
  }

  requestAction(nodeId: string, action: string): void {
    this.#nonce += 1;
    this.actionRequest = { nodeId, action, nonce: this.#nonce };
  }

  clearActionRequest(nonce: number): void {
    if (this.actionRequest?.nonce === nonce) this.actionRequest = null;
  }

  // ---- reading the tree -------------------------------------------------------------------------

  async loadChildren(parent: string | null): Promise<boolean> {
    try {
      const children = await invokeCommand('get_children', { req: { parent_id: parent } });
      for (const node of [...this.nodes.values()]) if (node.parent_id === parent) this.nodes.delete(node.id);
      for (const node of children) this.nodes.set(node.id, node);
      this.lastError = null;
      return true;
    } catch (error) {
      this.lastError = 'loadChildren: ' + errorText(error);
      return false;
    }
  }

  /** Loads the node's missing ancestors and expands them; answers the node. */
  async revealNode(id: string): Promise<NodeRecord | null> {
    const chain: string[] = [];
    const visited = new Set<string>();
    let current: string | null = id;
    while (current !== null && !visited.has(current)) {
      visited.add(current);
      let node = this.nodes.get(current);
      if (!node) {
        try {
          const fetched: NodeRecord | null = await invokeCommand('get_node', { req: { node_id: current } });
          if (fetched === null) break;
          this.nodes.set(fetched.id, fetched);
          node = fetched;
        } catch (error) {
          this.lastError = 'revealNode: ' + errorText(error);
          return null;
        }
      }
      chain.push(node.id);
      current = node.parent_id;
    }
    for (const ancestor of chain.slice(1)) this.expandedIds.add(ancestor);
    this.lastError = null;
    return this.nodes.get(id) ?? null;
  }

  // ---- drag expansion -----------------------------------------------------------------------

  beginDragExpand(): void {
    if (this.#savedExpansion !== null) return;
    this.#savedExpansion = new Set(this.expandedIds);
    for (const node of [...this.nodes.values()]) {
      if (node.kind === 'page' || node.is_archived || this.expandedIds.has(node.id) || node.child_count <= 0) continue;
      this.expandedIds.add(node.id);
      void this.loadChildren(node.id);
    }
  }

  endDragExpand(droppedId: string | null): void {
    const saved = this.#savedExpansion;
    if (saved === null) return;
    const wanted = new Set(saved);
    if (droppedId !== null) for (const id of this.ancestorsInclusive(droppedId)) wanted.add(id);
    for (const id of [...this.expandedIds]) if (!wanted.has(id)) this.expandedIds.delete(id);
    for (const id of wanted) this.expandedIds.add(id);
    this.#savedExpansion = null;
  }

  cancelDragExpand(): void {
    this.endDragExpand(null);
    this.dragActive = false;
    this.draggedId = null;
  }

  // ---- helpers --------------------------------------------------------------------------------

  /** Forgets every node and the rows' view state, as a notebook closes or another opens. */
  reset(): void {
    this.nodes.clear();
    this.expandedIds.clear();
    this.selectedId = null;
    this.focusedId = null;
  }

  /** The id and every loaded node below it. */
  descendants(id: string): Set<string> {
    const found = new Set([id]);
    let grew = true;
    while (grew) {
      grew = false;
      for (const node of this.nodes.values()) {
        if (node.parent_id !== null && found.has(node.parent_id) && !found.has(node.id)) {
          found.add(node.id);
          grew = true;
        }
      }
    }
    return found;
  }

  /** Keeps the node a changing command answers; null (and the error) when the command failed. */
  async storeAnswer(operation: string, call: () => Promise<NodeRecord>): Promise<NodeRecord | null> {
    try {
      const node = await call();
      notebookEdited();
      this.nodes.set(node.id, node);
      this.lastError = null;
      return node;
    } catch (error) {
      this.lastError = operation + ': ' + errorText(error);
      return null;
    }
  }
}

export const treeView = new TreeView();
