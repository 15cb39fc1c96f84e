// The tree parts built afresh and reached through one handle, for the tests that drive a sequence
// across them: a name of a part (view, opening, edits, pageSettings) answers that part, any other
// name goes to the one part that has it. The parts themselves stay apart and call only downwards.
import { joinedParts } from './joinedParts';
import { NotebookOpening } from '../../src/lib/tree/notebookOpening.svelte';
import { PageSettingsWrites } from '../../src/lib/tree/pageSettingsWrites.svelte';
import { TreeEdits } from '../../src/lib/tree/treeEdits.svelte';
import { TreeView } from '../../src/lib/tree/treeView.svelte';

export { NOTEBOOK_GONE_TEXT } from '../../src/lib/tree/notebookOpening.svelte';

interface Named {
  view: TreeView;
  opening: NotebookOpening;
  edits: TreeEdits;
  pageSettings: PageSettingsWrites;
}
export type TreeParts = Named & TreeView & NotebookOpening & TreeEdits & PageSettingsWrites;

/** A fresh set of the parts, wired as the page wires its own. */
export const TreeStore = function () {
  const view = new TreeView();
  const named: Named = {
    view,
    opening: new NotebookOpening(view),
    edits: new TreeEdits(view),
    pageSettings: new PageSettingsWrites(view),
  };
  const parts = Object.values(named) as object[];
  return joinedParts<TreeParts>(parts, { ...named });
} as unknown as new () => TreeParts;
