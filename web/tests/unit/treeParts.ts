// The tree parts built afresh and reached through one handle, for the tests that drive a sequence
// across them: a name of a part (view, opening, edits, pageSettings) answers that part, any other
// name goes to the one part that has it. The parts themselves stay apart and call only downwards.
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
  const owner = (key: PropertyKey) => parts.find((part) => key in part);
  return new Proxy({} as TreeParts, {
    get(_, key) {
      if (typeof key === 'string' && key in named) return named[key as keyof Named];
      const part = owner(key);
      if (part === undefined) return undefined;
      const value: unknown = Reflect.get(part, key, part);
      return typeof value === 'function' ? value.bind(part) : value;
    },
    set(_, key, value) {
      const part = owner(key);
      return part !== undefined && Reflect.set(part, key, value, part);
    },
    has: (_, key) => (typeof key === 'string' && key in named) || owner(key) !== undefined,
  });
} as unknown as new () => TreeParts;
