// Every write of a page's settings: the frames hidden, the form's tab order, fill mode, destination,
// label display, submitted column and date format. One page's writes go out one after another, each
// merged into what the previous one left; each answers the page's node, or null with the tree
// view's last error.
import type { NodeRecord } from '../ipc/commands.gen';
import { invokeCommand } from '../ipc/invoke';
import { mergePageSettings, type FormDestination, type PageSettingsPatch } from './pageSettings';
import { treeView, type TreeView } from './treeView.svelte';

export class PageSettingsWrites {
  #settingsChains = new Map<string, Promise<unknown>>();
  readonly #view: TreeView;

  constructor(view: TreeView) {
    this.#view = view;
  }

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
      this.#view.storeAnswer(method, () =>
        invokeCommand('set_node_settings', {
          req: { node_id: id, settings: mergePageSettings(this.#view.nodes.get(id)?.settings ?? null, patch) },
        }),
      ),
    );
    this.#settingsChains.set(id, write);
    void write.finally(() => {
      if (this.#settingsChains.get(id) === write) this.#settingsChains.delete(id);
    });
    return write;
  }
}

export const pageSettingsWrites = new PageSettingsWrites(treeView);
