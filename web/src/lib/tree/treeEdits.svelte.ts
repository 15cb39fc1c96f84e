// The changes to the tree's nodes: insert, rename, move, clone, templates, archive, retrieve, export
// and delete, each keeping the node the command answers in the tree view. Its answers: the node each
// change made (or whether it succeeded) and whether a move is under way; a failure's text is the
// tree view's last error.
import type { NodeRecord } from '../ipc/commands.gen';
import { errorText, invokeCommand } from '../ipc/invoke';
import { notebookEdited } from '../notebook/notebookEdits';
import { treeView, type NewNode, type NodePosition, type TreeView } from './treeView.svelte';

/** Whether the error says this very node is gone (and not one whose id merely starts the same way). */
function namesGoneNode(text: string, id: string): boolean {
  const marker = 'node not found: ' + id;
  for (let at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + 1)) {
    if (!/[0-9A-Za-z_-]/.test(text.charAt(at + marker.length))) return true;
  }
  return false;
}

export class TreeEdits {
  moveInFlight = $state(false);
  #deletesInFlight = new Set<string>();
  readonly #view: TreeView;

  constructor(view: TreeView) {
    this.#view = view;
  }

  async insertNode(record: NewNode): Promise<NodeRecord | null> {
    return this.#view.storeAnswer('insertNode', () => invokeCommand('insert_node', { req: record }));
  }

  async renameNode(id: string, name: string): Promise<boolean> {
    const saved = this.#view.nodes.get(id);
    if (!saved) {
      this.#view.lastError = 'renameNode: node not loaded';
      return false;
    }
    this.#view.nodes.set(id, { ...saved, name });
    try {
      const node = await invokeCommand('rename_node', { req: { node_id: id, new_name: name } });
      notebookEdited();
      this.#view.nodes.set(node.id, node);
      this.#view.lastError = null;
      return true;
    } catch (error) {
      this.#view.nodes.set(id, saved);
      this.#view.lastError = 'renameNode: ' + errorText(error);
      return false;
    }
  }

  async moveNode(id: string, newParent: string | null, position: NodePosition): Promise<boolean> {
    const node = this.#view.nodes.get(id);
    if (!node) {
      this.#view.lastError = 'moveNode: node not loaded';
      return false;
    }
    if (this.moveInFlight) {
      this.#view.lastError = 'moveNode: a move is already in progress';
      return false;
    }
    this.moveInFlight = true;
    const oldParent = node.parent_id;
    const saved = [node, ...this.#view.childrenOf(oldParent), ...this.#view.childrenOf(newParent)];
    const restore = () => {
      for (const copy of saved) this.#view.nodes.set(copy.id, copy);
    };
    this.#view.nodes.set(id, { ...node, parent_id: newParent });
    try {
      const reply = await invokeCommand('move_node', { req: { node_id: id, new_parent_id: newParent, position } });
      if (reply.status !== 'moved') {
        restore();
        this.#view.lastError = 'moveNode rejected: ' + reply.rejection.rejection;
        return false;
      }
      notebookEdited();
      this.#view.nodes.set(reply.node.id, reply.node);
      this.#view.lastError = null;
      await this.#view.loadChildren(oldParent);
      if (newParent !== oldParent) await this.#view.loadChildren(newParent);
      return true;
    } catch (error) {
      restore();
      this.#view.lastError = 'moveNode: ' + errorText(error);
      return false;
    } finally {
      this.moveInFlight = false;
    }
  }

  cloneNode(id: string): Promise<NodeRecord | null> {
    return this.#view.storeAnswer('cloneNode', () => invokeCommand('clone_node', { req: { node_id: id } }));
  }

  async makeTemplate(pageId: string): Promise<NodeRecord | null> {
    const node = await this.#view.storeAnswer('makeTemplate', () =>
      invokeCommand('make_template', { req: { source_page_id: pageId } }),
    );
    if (node) this.#revealCreated(node);
    return node;
  }

  async newFromTemplate(templateId: string, parentId: string): Promise<NodeRecord | null> {
    const node = await this.#view.storeAnswer('newFromTemplate', () =>
      invokeCommand('new_from_template', { req: { template_page_id: templateId, parent_id: parentId } }),
    );
    if (node) this.#revealCreated(node);
    return node;
  }

  archiveNode(id: string, reason: string, note: string | null): Promise<NodeRecord | null> {
    return this.#view.storeAnswer('archiveNode', () =>
      invokeCommand('archive_node', { req: { node_id: id, reason, note } }),
    );
  }

  retrieveNode(id: string): Promise<NodeRecord | null> {
    return this.#view.storeAnswer('retrieveNode', () => invokeCommand('retrieve_node', { req: { node_id: id } }));
  }

  /** Writes the branch's archive file for moving it elsewhere; answers the file's path. */
  async migrateNode(id: string): Promise<string | null> {
    try {
      const reply = await invokeCommand('migrate_node', { req: { node_id: id } });
      this.#view.lastError = null;
      return reply.archive_path;
    } catch (error) {
      this.#view.lastError = 'migrateNode: ' + errorText(error);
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
        this.#view.lastError = 'deleteNode: ' + text;
        return false;
      }
    } finally {
      this.#deletesInFlight.delete(id);
    }
    const removed = this.#view.descendants(id);
    for (const gone of removed) {
      this.#view.nodes.delete(gone);
      this.#view.expandedIds.delete(gone);
    }
    if (this.#view.selectedId !== null && removed.has(this.#view.selectedId)) this.#view.selectedId = null;
    if (this.#view.focusedId !== null && removed.has(this.#view.focusedId)) this.#view.focusedId = null;
    this.#view.lastError = null;
    return true;
  }

  #revealCreated(node: NodeRecord): void {
    if (node.parent_id !== null) this.#view.expandedIds.add(node.parent_id);
    this.#view.selectedId = node.id;
  }
}

export const treeEdits = new TreeEdits(treeView);
