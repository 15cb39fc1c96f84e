// The notebook-link picker and link following wired to the page's stores: the catalog and canvas
// resolution of the page store, the tree store's notebook switch, the open notebook's pages read
// level by level, and the navigation to a resolved canvas.
import { invokeCommand } from '../ipc/invoke';
import { openSearchHit } from '../search/openSearchHit';
import { announce } from '../status/announcer.svelte';
import { showError } from '../status/notices.svelte';
import { pageInstances } from '../canvas/pageInstances.svelte';
import { notebookCatalog } from '../notebook/notebookCatalog.svelte';
import { tree, TREE_DEPTH_LIMIT, type NodeRecord } from '../tree/tree.svelte';
import type { FollowDeps, PickerSources } from './notebookLinks';

/** Shows a canvas's page and selects the canvas there, as a search hit on that canvas is opened. */
export function navigateToCanvas(pageId: string, canvasId: string): Promise<void> {
  return openSearchHit({
    item_kind: 'instance',
    item_id: canvasId,
    page_id: pageId,
    notebook_id: null,
    snippet: null,
    score: null,
    matched_field: null,
    provenance: null,
    cell: null,
  });
}

/** The open notebook's pages in tree order, read level by level. */
async function openNotebookPages(): Promise<{ id: string; name: string }[]> {
  const pages: { id: string; name: string }[] = [];
  const walk = async (parent: string | null, depth: number): Promise<void> => {
    if (depth > TREE_DEPTH_LIMIT) return;
    const children = await invokeCommand('get_children', { req: { parent_id: parent } });
    for (const node of children) {
      if (node.kind === 'page') pages.push({ id: node.id, name: node.name });
      else await walk(node.id, depth + 1);
    }
  };
  await walk(null, 0);
  return pages;
}

export const pickerSources: PickerSources = {
  catalog: () => notebookCatalog.load(),
  openPath: () => tree.currentBundlePath,
  openPages: openNotebookPages,
  async openCanvases(pageId) {
    pageInstances.lastError = null;
    const list = await pageInstances.listLinkableCanvases(pageId);
    if (pageInstances.lastError !== null) throw new Error(pageInstances.lastError);
    return list;
  },
  announce: (text) => announce(text),
};

export const followDeps: FollowDeps = {
  resolveCanvas: (id) => pageInstances.resolveCanvas(id),
  catalog: () => notebookCatalog.load(),
  openPath: () => tree.currentBundlePath,
  openNotebook: (path) => tree.openExistingNotebook(path),
  navigate: navigateToCanvas,
  notify: (text) => showError(text),
};
