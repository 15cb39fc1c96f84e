// The notebook tree as the page holds it. This first cut carries what the page's start and the
// notebook switch need: opening an existing notebook, asking whether one is open, and the open
// notebook's root, folder and nodes.
import { flushAllStores } from '../flush/registry';
import { errorText, invokeCommand } from '../ipc/invoke';

export interface NodeRecord {
  id: string;
  kind: 'notebook' | 'group' | 'page';
  name: string;
  parent_id: string | null;
  settings: string;
  is_archived: boolean;
  is_template: boolean;
  child_count: number;
  created_at: number;
  updated_at: number;
}

interface OpenedNotebook {
  root_nodes?: NodeRecord[];
}

export type OpenExistingOutcome = 'switched' | 'not_found' | 'error' | 'flush_aborted';

export const NOTEBOOK_GONE_TEXT = 'That notebook no longer exists at its saved location — removed from Recent.';
const FLUSH_CANCELLED = 'cancelled — could not save pending changes (your edits are kept). Resolve the error and retry.';

export class TreeStore {
  nodes = $state.raw<Map<string, NodeRecord>>(new Map());
  selectedId = $state<string | null>(null);
  expandedIds = $state.raw<Set<string>>(new Set());
  currentNotebookRoot = $state<string | null>(null);
  currentBundlePath = $state<string | null>(null);
  lastError = $state<string | null>(null);

  /** Opens the notebook at the path, creating it when there is none (`open_or_create_notebook`). */
  async openNotebook(path: string): Promise<boolean> {
    if (!(await flushAllStores()).ok) {
      this.lastError = 'openNotebook: ' + FLUSH_CANCELLED;
      return false;
    }
    try {
      const opened = await invokeCommand<OpenedNotebook>('open_or_create_notebook', { req: { path } });
      this.#adopt(path, opened);
      return true;
    } catch (error) {
      this.lastError = 'openNotebook: ' + errorText(error);
      return false;
    }
  }

  /** Opens a notebook that already exists at the path (`open_notebook`). */
  async openExistingNotebook(path: string): Promise<OpenExistingOutcome> {
    if (!(await flushAllStores()).ok) {
      this.lastError = 'openExistingNotebook: ' + FLUSH_CANCELLED;
      return 'flush_aborted';
    }
    try {
      const opened = await invokeCommand<OpenedNotebook>('open_notebook', { req: { path } });
      this.#adopt(path, opened);
      return 'switched';
    } catch (error) {
      const text = errorText(error);
      if (text.includes('notebook_not_found')) {
        this.lastError = NOTEBOOK_GONE_TEXT;
        return 'not_found';
      }
      this.lastError = 'openExistingNotebook: ' + text;
      return 'error';
    }
  }

  async isNotebookOpenInBackend(): Promise<boolean> {
    try {
      return (await invokeCommand<boolean>('is_notebook_open')) === true;
    } catch (error) {
      this.lastError = 'isNotebookOpenInBackend: ' + errorText(error);
      return false;
    }
  }

  #adopt(path: string, opened: OpenedNotebook | null): void {
    const roots = opened?.root_nodes ?? [];
    this.nodes = new Map(roots.map((node) => [node.id, node]));
    this.expandedIds = new Set();
    this.selectedId = null;
    this.currentNotebookRoot = roots[0]?.id ?? null;
    this.currentBundlePath = path;
    this.lastError = null;
  }
}

export const tree = new TreeStore();
