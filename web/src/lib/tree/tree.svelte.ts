// The open notebook's node tree as the page holds it: the loaded nodes, which rows are expanded,
// selected and focused, a drag's state and the last error. The only caller of the tree, template
// and notebook-opening commands; every write of a page's settings goes through it as well.
import { notebookEdited } from '../notebook/notebookEdits';
import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import { flushAllStores } from '../flush/registry';
import { NOTEBOOK_NOT_FOUND } from '../ipc/commands';
import { errorText, invokeCommand } from '../ipc/invoke';
import { mergePageSettings, type FormDestination, type PageSettingsPatch } from './pageSettings';
import type { NodeRecord, OpenedNotebook } from '../ipc/commands.gen';
export type { NodeRecord } from '../ipc/commands.gen';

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

export type OpenExistingOutcome = 'switched' | 'not_found' | 'error' | 'flush_aborted';

export const NOTEBOOK_GONE_TEXT = 'That notebook no longer exists at its saved location — removed from Recent.';
const FLUSH_CANCELLED =
  'cancelled — could not save pending changes (your edits are kept). Resolve the error and retry.';
/** Rows this deep are not shown; the list says the structure must change instead. */
export const TREE_DEPTH_LIMIT = 64;

// Position keys are lower-case hexadecimal: comparing code units sorts them like the bytes they encode.
const byPosition = (a: NodeRecord, b: NodeRecord) => (a.position < b.position ? -1 : a.position > b.position ? 1 : 0);

/** Whether the error says this very node is gone (and not one whose id merely starts the same way). */
function namesGoneNode(text: string, id: string): boolean {
  const marker = 'node not found: ' + id;
  for (let at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
    if (!/[0-9A-Za-z_-]/.test(text.charAt(at + marker.length))) return true;
  }
  return false;
}

export class TreeStore {
  readonly nodes = new SvelteMap<string, NodeRecord>();
  readonly expandedIds = new SvelteSet<string>();
  currentNotebookRoot = $state<string | null>(null);
  currentBundlePath = $state<string | null>(null);
  lastError = $state<string | null>(null);
  selectedId = $state<string | null>(null);
  focusedId = $state<string | null>(null);
  moveInFlight = $state(false);
  verbInFlight = $state(false);
  dragActive = $state(false);
  draggedId = $state<string | null>(null);
  actionRequest = $state.raw<ActionRequest | null>(null);

  #savedExpansion: Set<string> | null = null;
  #settingsChains = new Map<string, Promise<unknown>>();
  #deletesInFlight = new Set<string>();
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
    return this.#descendants(id).size - 1;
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

  // ---- opening ------------------------------------------------------------------------------

  /** Opens the notebook at the path, creating it when there is none; answers whether it opened. */
  async openNotebook(path: string): Promise<boolean> {
    if (!(await flushAllStores()).ok) {
      this.lastError = 'openNotebook: ' + FLUSH_CANCELLED;
      return false;
    }
    try {
      const opened = await invokeCommand('open_or_create_notebook', { req: { path } });
      this.#adopt(path, opened);
      return true;
    } catch (error) {
      this.lastError = 'openNotebook: ' + errorText(error);
      await this.#afterFailedOpen();
      return false;
    }
  }

  /** Opens a notebook that already exists at the path. */
  async openExistingNotebook(path: string): Promise<OpenExistingOutcome> {
    if (!(await flushAllStores()).ok) {
      this.lastError = 'openExistingNotebook: ' + FLUSH_CANCELLED;
      return 'flush_aborted';
    }
    try {
      const opened = await invokeCommand('open_notebook', { req: { path } });
      this.#adopt(path, opened);
      return 'switched';
    } catch (error) {
      const text = errorText(error);
      const gone = text.includes(NOTEBOOK_NOT_FOUND);
      this.lastError = gone ? NOTEBOOK_GONE_TEXT : 'openExistingNotebook: ' + text;
      await this.#afterFailedOpen();
      return gone ? 'not_found' : 'error';
    }
  }

  async isNotebookOpenInBackend(): Promise<boolean> {
    try {
      return (await invokeCommand('is_notebook_open')) === true;
    } catch (error) {
      this.lastError = 'isNotebookOpenInBackend: ' + errorText(error);
      return false;
    }
  }

  closeNotebook(): void {
    this.#reset();
    this.currentNotebookRoot = null;
    this.currentBundlePath = null;
    this.lastError = null;
  }

  // A failure after the native side's path checks has already closed the previous notebook; the
  // page must not go on showing it. When it is still open, it stays. The open's error is kept.
  async #afterFailedOpen(): Promise<void> {
    if (this.currentNotebookRoot === null && this.currentBundlePath === null) return;
    let stillOpen = false;
    try {
      stillOpen = (await invokeCommand('is_notebook_open')) === true;
    } catch {
      stillOpen = false;
    }
    if (stillOpen) return;
    this.#reset();
    this.currentNotebookRoot = null;
    this.currentBundlePath = null;
  }

  #adopt(path: string, opened: OpenedNotebook | null): void {
    const roots = opened?.root_nodes ?? [];
    this.#reset();
    for (const node of roots) this.nodes.set(node.id, node);
    this.currentNotebookRoot = roots[0]?.id ?? null;
    this.currentBundlePath = path;
    this.lastError = null;
  }

  #reset(): void {
    this.nodes.clear();
    this.expandedIds.clear();
    this.selectedId = null;
    this.focusedId = null;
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

  // ---- changing the tree --------------------------------------------------------------------

  async insertNode(record: NewNode): Promise<NodeRecord | null> {
    return this.#storing('insertNode', () => invokeCommand('insert_node', { req: record }));
  }

  async renameNode(id: string, name: string): Promise<boolean> {
    const saved = this.nodes.get(id);
    if (!saved) {
      this.lastError = 'renameNode: node not loaded';
      return false;
    }
    this.nodes.set(id, { ...saved, name });
    try {
      const node = await invokeCommand('rename_node', { req: { node_id: id, new_name: name } });
      notebookEdited();
      this.nodes.set(node.id, node);
      this.lastError = null;
      return true;
    } catch (error) {
      this.nodes.set(id, saved);
      this.lastError = 'renameNode: ' + errorText(error);
      return false;
    }
  }

  async moveNode(id: string, newParent: string | null, position: NodePosition): Promise<boolean> {
    const node = this.nodes.get(id);
    if (!node) {
      this.lastError = 'moveNode: node not loaded';
      return false;
    }
    if (this.moveInFlight) {
      this.lastError = 'moveNode: a move is already in progress';
      return false;
    }
    this.moveInFlight = true;
    const oldParent = node.parent_id;
    const saved = [node, ...this.childrenOf(oldParent), ...this.childrenOf(newParent)];
    const restore = () => {
      for (const copy of saved) this.nodes.set(copy.id, copy);
    };
    this.nodes.set(id, { ...node, parent_id: newParent });
    try {
      const reply = await invokeCommand('move_node', { req: { node_id: id, new_parent_id: newParent, position } });
      if (reply.status !== 'moved') {
        restore();
        this.lastError = 'moveNode rejected: ' + reply.rejection.rejection;
        return false;
      }
      notebookEdited();
      this.nodes.set(reply.node.id, reply.node);
      this.lastError = null;
      await this.loadChildren(oldParent);
      if (newParent !== oldParent) await this.loadChildren(newParent);
      return true;
    } catch (error) {
      restore();
      this.lastError = 'moveNode: ' + errorText(error);
      return false;
    } finally {
      this.moveInFlight = false;
    }
  }

  cloneNode(id: string): Promise<NodeRecord | null> {
    return this.#storing('cloneNode', () => invokeCommand('clone_node', { req: { node_id: id } }));
  }

  async makeTemplate(pageId: string): Promise<NodeRecord | null> {
    const node = await this.#storing('makeTemplate', () =>
      invokeCommand('make_template', { req: { source_page_id: pageId } }),
    );
    if (node) this.#revealCreated(node);
    return node;
  }

  async newFromTemplate(templateId: string, parentId: string): Promise<NodeRecord | null> {
    const node = await this.#storing('newFromTemplate', () =>
      invokeCommand('new_from_template', { req: { template_page_id: templateId, parent_id: parentId } }),
    );
    if (node) this.#revealCreated(node);
    return node;
  }

  archiveNode(id: string, reason: string, note: string | null): Promise<NodeRecord | null> {
    return this.#storing('archiveNode', () => invokeCommand('archive_node', { req: { node_id: id, reason, note } }));
  }

  retrieveNode(id: string): Promise<NodeRecord | null> {
    return this.#storing('retrieveNode', () => invokeCommand('retrieve_node', { req: { node_id: id } }));
  }

  /** Writes the branch's archive file for moving it elsewhere; answers the file's path. */
  async migrateNode(id: string): Promise<string | null> {
    try {
      const reply = await invokeCommand('migrate_node', { req: { node_id: id } });
      this.lastError = null;
      return reply.archive_path;
    } catch (error) {
      this.lastError = 'migrateNode: ' + errorText(error);
      return null;
    }
  }

  async deleteNode(id: string): Promise<boolean> {
    if (this.#deletesInFlight.has(id)) return false;
    this.#deletesInFlight.add(id);
    try {
      await invokeCommand('delete_node', { req: { node_id: id } });
      notebookEdited();
    } catch (error) {
      const text = errorText(error);
      // Already gone on the native side: the tree only has to catch up.
      if (!namesGoneNode(text, id)) {
        this.lastError = 'deleteNode: ' + text;
        return false;
      }
    } finally {
      this.#deletesInFlight.delete(id);
    }
    const removed = this.#descendants(id);
    for (const gone of removed) {
      this.nodes.delete(gone);
      this.expandedIds.delete(gone);
    }
    if (this.selectedId !== null && removed.has(this.selectedId)) this.selectedId = null;
    if (this.focusedId !== null && removed.has(this.focusedId)) this.focusedId = null;
    this.lastError = null;
    return true;
  }

  // ---- page settings ------------------------------------------------------------------------

  setPageHideCanvasFrames(id: string, value: boolean) {
    return this.#writePageSettings(id, 'setPageHideCanvasFrames', { hideCanvasFrames: value });
  }
  setPageFormTabOrder(id: string, ids: readonly string[]) {
    return this.#writePageSettings(id, 'setPageFormTabOrder', { formTabOrder: [...ids] });
  }
  setPageFormFillMode(id: string, value: boolean) {
    return this.#writePageSettings(id, 'setPageFormFillMode', { formFillMode: value });
  }
  setPageFormDestination(id: string, destination: FormDestination | null) {
    return this.#writePageSettings(id, 'setPageFormDestination', { formDestination: destination });
  }
  setPageFormTargetId(id: string, canvasId: string | null) {
    return this.#writePageSettings(id, 'setPageFormTargetId', {
      formDestination: canvasId === null ? null : { kind: 'canvas', id: canvasId },
    });
  }
  setPageFormLabelDisplay(id: string, value: PageSettingsPatch['formLabelDisplay']) {
    return this.#writePageSettings(id, 'setPageFormLabelDisplay', { formLabelDisplay: value ?? null });
  }
  setPageHideSubmittedColumn(id: string, value: boolean) {
    return this.#writePageSettings(id, 'setPageHideSubmittedColumn', { hideSubmittedColumn: value });
  }
  setPageDateDisplayFormat(id: string, value: PageSettingsPatch['dateDisplayFormat']) {
    return this.#writePageSettings(id, 'setPageDateDisplayFormat', { dateDisplayFormat: value ?? null });
  }

  // One node's writes go out one after the other, each merged into what the previous one left.
  #writePageSettings(id: string, method: string, patch: PageSettingsPatch): Promise<NodeRecord | null> {
    const previous = this.#settingsChains.get(id) ?? Promise.resolve();
    const write = previous.then(() =>
      this.#storing(method, () =>
        invokeCommand('set_node_settings', {
          req: { node_id: id, settings: mergePageSettings(this.nodes.get(id)?.settings ?? null, patch) },
        }),
      ),
    );
    this.#settingsChains.set(id, write);
    void write.finally(() => {
      if (this.#settingsChains.get(id) === write) this.#settingsChains.delete(id);
    });
    return write;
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

  async #storing(operation: string, call: () => Promise<NodeRecord>): Promise<NodeRecord | null> {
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

  #revealCreated(node: NodeRecord): void {
    if (node.parent_id !== null) this.expandedIds.add(node.parent_id);
    this.selectedId = node.id;
  }

  /** The id and every loaded node below it. */
  #descendants(id: string): Set<string> {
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
}

export const tree = new TreeStore();
