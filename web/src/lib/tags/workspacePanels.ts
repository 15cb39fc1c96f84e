// What the workspace frame decides for its tag browser and item inspector.
import { instanceSelection } from '../canvas/instanceSelection.svelte';
import { treeView } from '../tree/treeView.svelte';
import { itemTags, sameTarget, type InspectorTarget } from './itemTags.svelte';
import { tagBrowser } from './tagBrowser.svelte';

/** The selected tree node when it is a page. */
export function selectedPageId(): string | null {
  const node = treeView.selectedId === null ? undefined : treeView.nodes.get(treeView.selectedId);
  return node?.kind === 'page' ? node.id : null;
}

/** While the inspector is open: the selected canvas, else the selected tree node, else none. */
export function inspectorTarget(inspectorOpen: boolean): InspectorTarget | null {
  if (!inspectorOpen) return null;
  const canvas = instanceSelection.selectedId;
  if (canvas !== null) return { kind: 'instance', id: canvas };
  return treeView.selectedId === null ? null : { kind: 'node', id: treeView.selectedId };
}

/** Hands the target to the store when it is another item than the one it shows. */
export function followInspectorTarget(target: InspectorTarget | null): void {
  if (!sameTarget(itemTags.target, target)) itemTags.setTarget(target);
}

/** Another notebook (or none): the browser forgets its selection and lists the new tags; false when it must close. */
export function tagBrowserAfterNotebookChange(browserOpen: boolean, bundlePath: string | null): boolean {
  tagBrowser.select(null);
  if (!browserOpen) return false;
  if (bundlePath === null) return false;
  void tagBrowser.loadAllTags();
  return true;
}
