// The open notebook's node tree as the page holds it: its view state (treeView.svelte) with the
// opening of notebooks, the changes to nodes and the last error. The only caller of the tree, template
// and notebook-opening commands; every write of a page's settings goes through it as well.
import { notebookEdited } from '../notebook/notebookEdits';
import { flushAllStores } from '../flush/registry';
import { NOTEBOOK_NOT_FOUND } from '../ipc/commands';
import { errorText, invokeCommand } from '../ipc/invoke';
import { mergePageSettings, type FormDestination, type PageSettingsPatch } from './pageSettings';
import type { NodeRecord, OpenedNotebook } from '../ipc/commands.gen';
import { TreeView, type NewNode, type NodePosition } from './treeView.svelte';

export type OpenExistingOutcome = 'switched' | 'not_found' | 'error' | 'flush_aborted';

export const NOTEBOOK_GONE_TEXT = 'That notebook no longer exists at its saved location — removed from Recent.';
const FLUSH_CANCELLED =
  'cancelled — could not save pending changes (your edits are kept). Resolve the error and retry.';

/** Whether the error says this very node is gone (and not one whose id merely starts the same way). */
function namesGoneNode(text: string, id: string): boolean {
  const marker = 'node not found: ' + id;
  for (let at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
    if (!/[0-9A-Za-z_-]/.test(text.charAt(at + marker.length))) return true;
  }
  return false;
}

export class TreeStore extends TreeView {
  #settingsChains = new Map<string, Promise<unknown>>();
  #deletesInFlight = new Set<string>();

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
    this.reset();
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
    this.reset();
    this.currentNotebookRoot = null;
    this.currentBundlePath = null;
  }

  #adopt(path: string, opened: OpenedNotebook | null): void {
    const roots = opened?.root_nodes ?? [];
    this.reset();
    for (const node of roots) this.nodes.set(node.id, node);
    this.currentNotebookRoot = roots[0]?.id ?? null;
    this.currentBundlePath = path;
    this.lastError = null;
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
    const removed = this.descendants(id);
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
}

export const tree = new TreeStore();
