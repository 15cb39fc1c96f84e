// The notebook catalog as the link picker and link following read it: every notebook this computer
// has seen, with its pages and their canvases.
import { errorText, invokeCommand } from '../ipc/invoke';

export interface CatalogEntry {
  notebookId: string;
  path: string;
  title: string;
  lastSeen: number;
  truncated: boolean;
  isArchived: boolean;
  pages: { id: string; name: string; archivedAncestor: boolean; canvases: { id: string; kind: string }[] }[];
}

export class NotebookCatalogStore {
  lastError = $state<string | null>(null);

  /** The catalog's notebooks, the most recently seen first; none when it cannot be read. */
  async load(): Promise<CatalogEntry[]> {
    type Raw = Record<string, unknown>;
    try {
      const answer = await invokeCommand('get_notebook_catalog');
      const rows = Array.isArray(answer?.entries) ? answer.entries : [];
      const str = (v: unknown) => (typeof v === 'string' ? v : '');
      return rows
        .map((n) => ({
          notebookId: str(n.notebook_id),
          path: str(n.path),
          title: str(n.title),
          lastSeen: Number(n.last_seen ?? 0),
          truncated: n.truncated === true,
          isArchived: n.is_archived === true,
          pages: (Array.isArray(n.pages) ? (n.pages as Raw[]) : []).map((p) => ({
            id: str(p.id),
            name: str(p.name),
            archivedAncestor: p.archived_ancestor === true,
            canvases: (Array.isArray(p.canvases) ? (p.canvases as Raw[]) : []).map((c) => ({
              id: str(c.id),
              kind: str(c.kind),
            })),
          })),
        }))
        .sort((a, b) => b.lastSeen - a.lastSeen);
    } catch (e) {
      this.lastError = 'getNotebookCatalog: ' + errorText(e);
      return [];
    }
  }
}

export const notebookCatalog = new NotebookCatalogStore();
