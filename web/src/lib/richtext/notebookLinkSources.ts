// The notebook-link picker and link following wired to the page's stores: the catalog and canvas
// resolution of the canvas links, the notebook opening's switch, the open notebook's pages read
// level by level, and the navigation to a resolved canvas.
import { invokeCommand } from '../ipc/invoke';
import { openSearchHit } from '../search/openSearchHit';
import { announce } from '../status/announcer.svelte';
import { showError } from '../status/notices.svelte';
import { instanceLinks } from '../canvas/instanceLinks.svelte';
import { instanceRecords } from '../canvas/instanceRecords.svelte';
import { notebookCatalog } from '../notebook/notebookCatalog.svelte';
import { notebookOpening } from '../tree/notebookOpening.svelte';
import { TREE_DEPTH_LIMIT } from '../tree/treeView.svelte';
import type { NodeRecord } from '../ipc/commands.gen';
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
  openPath: () => notebookOpening.currentBundlePath,
  openPages: openNotebookPages,
  async openCanvases(pageId) {
    instanceRecords.lastError = null;
    const list = await instanceLinks.listLinkableCanvases(pageId);
    if (instanceRecords.lastError !== null) throw new Error(instanceRecords.lastError);
    return list;
  },
  announce: (text) => announce(text),
};

export const followDeps: FollowDeps = {
  resolveCanvas: (id) => instanceLinks.resolveCanvas(id),
  catalog: () => notebookCatalog.load(),
  openPath: () => notebookOpening.currentBundlePath,
  openNotebook: (path) => notebookOpening.openExistingNotebook(path),
  navigate: navigateToCanvas,
  notify: (text) => showError(text),
};
