// Opening and closing notebooks: the notebook at a path opened (or made), one that must already
// exist, and what the page shows after an open failed. Waiting changes of every store are saved
// first; an open that could not save them does not happen. Its answers: the open notebook's root
// node and bundle path; the tree's nodes and the last error are the tree view's.
import { flushAllStores } from '../flush/registry';
import { NOTEBOOK_NOT_FOUND } from '../ipc/commands';
import type { OpenedNotebook } from '../ipc/commands.gen';
import { errorText, invokeCommand } from '../ipc/invoke';
import { treeView, type TreeView } from './treeView.svelte';

export type OpenExistingOutcome = 'switched' | 'not_found' | 'error' | 'flush_aborted';

export const NOTEBOOK_GONE_TEXT = 'That notebook no longer exists at its saved location — removed from Recent.';
const FLUSH_CANCELLED =
  'cancelled — could not save pending changes (your edits are kept). Resolve the error and retry.';

export class NotebookOpening {
  currentNotebookRoot = $state<string | null>(null);
  currentBundlePath = $state<string | null>(null);
  readonly #view: TreeView;

  constructor(view: TreeView) {
    this.#view = view;
  }

  /** Opens the notebook at the path, creating it when there is none; answers whether it opened. */
  async openNotebook(path: string): Promise<boolean> {
    if (!(await flushAllStores()).ok) {
      this.#view.lastError = 'openNotebook: ' + FLUSH_CANCELLED;
      return false;
    }
    try {
      const opened = await invokeCommand('open_or_create_notebook', { req: { path } });
      this.#adopt(path, opened);
      return true;
    } catch (error) {
      this.#view.lastError = 'openNotebook: ' + errorText(error);
      await this.#afterFailedOpen();
      return false;
    }
  }

  /** Opens a notebook that already exists at the path. */
  async openExistingNotebook(path: string): Promise<OpenExistingOutcome> {
    if (!(await flushAllStores()).ok) {
      this.#view.lastError = 'openExistingNotebook: ' + FLUSH_CANCELLED;
      return 'flush_aborted';
    }
    try {
      const opened = await invokeCommand('open_notebook', { req: { path } });
      this.#adopt(path, opened);
      return 'switched';
    } catch (error) {
      const text = errorText(error);
      const gone = text.includes(NOTEBOOK_NOT_FOUND);
      this.#view.lastError = gone ? NOTEBOOK_GONE_TEXT : 'openExistingNotebook: ' + text;
      await this.#afterFailedOpen();
      return gone ? 'not_found' : 'error';
    }
  }

  async isNotebookOpenInBackend(): Promise<boolean> {
    try {
      return (await invokeCommand('is_notebook_open')) === true;
    } catch (error) {
      this.#view.lastError = 'isNotebookOpenInBackend: ' + errorText(error);
      return false;
    }
  }

  closeNotebook(): void {
    this.#view.reset();
    this.currentNotebookRoot = null;
    this.currentBundlePath = null;
    this.#view.lastError = null;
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
    this.#view.reset();
    this.currentNotebookRoot = null;
    this.currentBundlePath = null;
  }

  #adopt(path: string, opened: OpenedNotebook | null): void {
    const roots = opened?.root_nodes ?? [];
    this.#view.reset();
    for (const node of roots) this.#view.nodes.set(node.id, node);
    this.currentNotebookRoot = roots[0]?.id ?? null;
    this.currentBundlePath = path;
    this.#view.lastError = null;
  }
}

export const notebookOpening = new NotebookOpening(treeView);
