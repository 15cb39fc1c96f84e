// The stacking of the page's canvases: moving the selection, or a canvas with its group, within its
// layer, and changing a canvas's layer. Inside a group being edited only the selected canvas moves,
// among its group. Each answers whether it wrote anything; a failed write is in the records' last
// error.
import { errorText } from '../ipc/invoke';
import { instanceRecords, type InstanceRecords } from './instanceRecords.svelte';
import { instanceSelection, type InstanceSelection } from './instanceSelection.svelte';
import { arrangeMinors, layerEntries, layerTarget, majorChange, type LayerEntry, type StackOp } from './stacking';

export class InstanceLayers {
  readonly #records: InstanceRecords;
  readonly #selection: InstanceSelection;

  constructor(records: InstanceRecords, selection: InstanceSelection) {
    this.#records = records;
    this.#selection = selection;
  }

  private async writeLayers(changes: LayerEntry[]): Promise<boolean> {
    if (changes.length === 0) return false;
    const outcomes = await Promise.all(
      changes.map((c) =>
        this.#records.enqueue(c.id, async () => {
          try {
            await this.#records.sendUpdate(c.id, { layer: { major: c.major, minor: c.minor } });
            return true;
          } catch (e) {
            this.#records.lastError = 'arrange: ' + errorText(e);
            return false;
          }
        }),
      ),
    );
    if (outcomes.some((ok) => !ok)) this.#records.lastError = 'arrange: one or more layer writes failed';
    else this.#records.lastError = null;
    return true;
  }
  private minorChanges(entries: LayerEntry[], members: Set<string>, op: StackOp): LayerEntry[] {
    const byId = new Map(entries.map((e) => [e.id, e]));
    return [...arrangeMinors(entries, members, op)].map(([id, minor]) => ({ id, major: byId.get(id)!.major, minor }));
  }
  arrange(op: StackOp): Promise<boolean> {
    const first = this.#selection.selection[0];
    const dto = first === undefined ? undefined : this.#records.instanceById(first);
    if (!dto) return Promise.resolve(false);
    const page = this.#records.allInstancesForPage(dto.page_id);
    const editing = this.#selection.editingGroupId;
    if (editing !== null && this.#selection.selection.length === 1 && dto.group_id === editing) {
      const entries = layerEntries(page.filter((r) => r.group_id === editing));
      return this.writeLayers(this.minorChanges(entries, new Set([dto.id]), op));
    }
    const members = new Set(
      this.#selection.selection.filter((id) => this.#records.instanceById(id)?.page_id === dto.page_id),
    );
    return this.writeLayers(this.minorChanges(layerEntries(page), members, op));
  }
  arrangeCanvas(id: string, op: StackOp): Promise<boolean> {
    const dto = this.#records.instanceById(id);
    if (!dto) return Promise.resolve(false);
    const members = new Set(this.#selection.groupMembers(id));
    return this.writeLayers(
      this.minorChanges(layerEntries(this.#records.allInstancesForPage(dto.page_id)), members, op),
    );
  }
  changeMajor(id: string, delta: number): Promise<boolean> {
    const dto = this.#records.instanceById(id);
    if (!dto) return Promise.resolve(false);
    const target = majorChange(layerEntries(this.#records.allInstancesForPage(dto.page_id)), id, delta);
    return this.writeLayers(target ? [target] : []);
  }
  setLayer(id: string, major: number, minor: number | null): Promise<boolean> {
    const dto = this.#records.instanceById(id);
    if (!dto) return Promise.resolve(false);
    const target = layerTarget(layerEntries(this.#records.allInstancesForPage(dto.page_id)), id, major, minor);
    return this.writeLayers(target ? [target] : []);
  }
}

export const instanceLayers = new InstanceLayers(instanceRecords, instanceSelection);
