// The selection on the page and the groups: selecting a canvas selects its whole group unless that
// group is being edited, a group is made or broken up, dragged as one, and its canvases stacked.
import type { InstanceDto } from './instance';
import { errorText, invokeCommand } from '../ipc/invoke';
import { InstanceRecords } from './instanceRecords.svelte';
import { arrangeMinors, layerEntries, layerTarget, majorChange, type LayerEntry, type StackOp } from './stacking';

export abstract class InstanceSelection extends InstanceRecords {
  selection = $state<string[]>([]);
  selectionEpoch = $state(0);
  editingGroupId = $state<string | null>(null);
  groupDrag = $state<{ anchorId: string; memberIds: string[]; dx: number; dy: number } | null>(null);
  focusRequest = $state<string | null>(null);
  private previousSelection: string | null = null;

  /** Loads a page's canvases anew, which clears the selection. */
  abstract loadByPage(page: string): Promise<InstanceDto[]>;

  // ── Selection ────────────────────────────────────────────────────────────────────────────────────
  get selectedIds(): string[] {
    return this.selection;
  }
  get selectedId(): string | null {
    return this.selection.length === 1 ? this.selection[0]! : null;
  }
  isSelected(id: string): boolean {
    return this.selection.includes(id);
  }
  protected setSelection(ids: string[]): void {
    this.selection = ids;
    this.selectionEpoch++;
  }
  private groupMembers(id: string): string[] {
    const dto = this.instanceById(id);
    if (!dto) return [];
    if (dto.group_id === null) return [id];
    return this.allInstancesForPage(dto.page_id)
      .filter((r) => r.group_id === dto.group_id)
      .map((r) => r.id);
  }
  select(id: string): void {
    if (this.editingGroupId !== null) {
      if (this.groupIdOf(id) === this.editingGroupId) {
        this.setSelection([id]);
        return;
      }
      this.editingGroupId = null;
    }
    this.previousSelection = id;
    this.setSelection(this.groupMembers(id));
  }
  toggleSelect(id: string): void {
    if (this.editingGroupId !== null) {
      if (this.groupIdOf(id) === this.editingGroupId) {
        this.setSelection([id]);
        return;
      }
      this.editingGroupId = null;
    }
    this.setSelection(this.isSelected(id) ? this.selection.filter((s) => s !== id) : [...this.selection, id]);
  }
  clearSelection(): void {
    if (this.selection.length > 0) this.setSelection([]);
  }
  escapeObjectLevel(): void {
    if (this.editingGroupId !== null) this.exitGroupEdit();
    else this.clearSelection();
  }
  canGroup(): boolean {
    if (this.selection.length < 2) return false;
    const pages = new Set(this.selection.map((id) => this.instanceById(id)?.page_id));
    return pages.size === 1 && !pages.has(undefined);
  }
  isGroupSelected(): boolean {
    if (this.selection.length === 0) return false;
    const groups = new Set(this.selection.map((id) => this.groupIdOf(id)));
    return groups.size === 1 && !groups.has(null);
  }
  canEnterGroupEdit(): boolean {
    return this.editingGroupId === null && this.selection.length >= 2 && this.isGroupSelected();
  }
  enterGroupEdit(): void {
    const first = this.selection[0];
    const group = first === undefined ? null : this.groupIdOf(first);
    const dto = first === undefined ? undefined : this.instanceById(first);
    if (group === null || !dto) return;
    this.previousSelection = first!;
    this.editingGroupId = group;
    const member = this.allInstancesForPage(dto.page_id).find((r) => r.group_id === group);
    this.setSelection(member ? [member.id] : []);
  }
  exitGroupEdit(): void {
    this.editingGroupId = null;
    const back = this.previousSelection;
    if (back !== null && this.instanceById(back)) this.select(back);
    else this.clearSelection();
  }
  isEditingGroup(group: string | null): boolean {
    return group !== null && this.editingGroupId === group;
  }

  // ── Grouping ─────────────────────────────────────────────────────────────────────────────────────
  async groupSelected(): Promise<boolean> {
    const ids = [...this.selection];
    if (ids.length < 2) return false;
    if (!this.canGroup()) {
      this.lastError = 'groupSelected: selection spans pages';
      return false;
    }
    const page = this.instanceById(ids[0]!)!.page_id;
    let groupId: string;
    try {
      const group = await invokeCommand('create_group', {
        req: { page_id: page, parent_group_id: null, settings: '{}' },
      });
      groupId = group.id;
    } catch (e) {
      this.lastError = 'groupSelected: ' + errorText(e);
      return false;
    }
    try {
      await invokeCommand('group_instances', { req: { group_id: groupId, instance_ids: ids } });
    } catch (e) {
      await invokeCommand('delete_group', { req: { id: groupId } }).catch(() => undefined);
      this.lastError = 'groupSelected: ' + errorText(e);
      return false;
    }
    await this.loadByPage(page);
    this.select(ids[0]!);
    return true;
  }
  async ungroupSelected(): Promise<boolean> {
    if (!this.isGroupSelected()) return false;
    const ids = [...this.selection];
    const group = this.groupIdOf(ids[0]!)!;
    const page = this.instanceById(ids[0]!)!.page_id;
    try {
      await invokeCommand('delete_group', { req: { id: group } });
    } catch (e) {
      this.lastError = 'ungroupSelected: ' + errorText(e);
      return false;
    }
    await this.loadByPage(page);
    this.setSelection(ids.filter((id) => this.instanceById(id) !== undefined));
    return true;
  }
  beginGroupDrag(anchorId: string): void {
    if (
      this.editingGroupId !== null ||
      this.groupDrag !== null ||
      !this.isSelected(anchorId) ||
      !this.isGroupSelected()
    )
      return;
    const whole = this.groupMembers(anchorId);
    if (whole.length !== this.selection.length || !whole.every((id) => this.isSelected(id))) return;
    const memberIds = this.selection.filter((id) => id !== anchorId);
    if (memberIds.length === 0) return;
    this.groupDrag = { anchorId, memberIds, dx: 0, dy: 0 };
  }
  updateGroupDrag(dx: number, dy: number): void {
    if (this.groupDrag) this.groupDrag = { ...this.groupDrag, dx, dy };
  }
  async commitGroupDrag(): Promise<boolean> {
    const drag = this.groupDrag;
    if (!drag) return true;
    this.groupDrag = null;
    const flushes: Promise<boolean>[] = [];
    for (const id of drag.memberIds) {
      const dto = this.instanceById(id);
      if (!dto) continue;
      const moved = { ...dto, x: dto.x + drag.dx, y: dto.y + drag.dy };
      this.replaceRecord(moved);
      flushes.push(this.flush(id, { x: moved.x, y: moved.y, width: moved.width, height: moved.height }));
    }
    return (await Promise.all(flushes)).every(Boolean);
  }
  clearGroupDrag(id?: string): void {
    if (this.groupDrag && (id === undefined || this.groupDrag.anchorId === id)) this.groupDrag = null;
  }

  // ── Layers ───────────────────────────────────────────────────────────────────────────────────────
  private async writeLayers(changes: LayerEntry[]): Promise<boolean> {
    if (changes.length === 0) return false;
    const outcomes = await Promise.all(
      changes.map((c) =>
        this.enqueue(c.id, async () => {
          try {
            await this.sendUpdate(c.id, { layer: { major: c.major, minor: c.minor } });
            return true;
          } catch (e) {
            this.lastError = 'arrange: ' + errorText(e);
            return false;
          }
        }),
      ),
    );
    if (outcomes.some((ok) => !ok)) this.lastError = 'arrange: one or more layer writes failed';
    else this.lastError = null;
    return true;
  }
  private minorChanges(entries: LayerEntry[], members: Set<string>, op: StackOp): LayerEntry[] {
    const byId = new Map(entries.map((e) => [e.id, e]));
    return [...arrangeMinors(entries, members, op)].map(([id, minor]) => ({ id, major: byId.get(id)!.major, minor }));
  }
  arrange(op: StackOp): Promise<boolean> {
    const first = this.selection[0];
    const dto = first === undefined ? undefined : this.instanceById(first);
    if (!dto) return Promise.resolve(false);
    const page = this.allInstancesForPage(dto.page_id);
    const editing = this.editingGroupId;
    if (editing !== null && this.selection.length === 1 && dto.group_id === editing) {
      const entries = layerEntries(page.filter((r) => r.group_id === editing));
      return this.writeLayers(this.minorChanges(entries, new Set([dto.id]), op));
    }
    const members = new Set(this.selection.filter((id) => this.instanceById(id)?.page_id === dto.page_id));
    return this.writeLayers(this.minorChanges(layerEntries(page), members, op));
  }
  arrangeCanvas(id: string, op: StackOp): Promise<boolean> {
    const dto = this.instanceById(id);
    if (!dto) return Promise.resolve(false);
    const members = new Set(this.groupMembers(id));
    return this.writeLayers(this.minorChanges(layerEntries(this.allInstancesForPage(dto.page_id)), members, op));
  }
  changeMajor(id: string, delta: number): Promise<boolean> {
    const dto = this.instanceById(id);
    if (!dto) return Promise.resolve(false);
    const target = majorChange(layerEntries(this.allInstancesForPage(dto.page_id)), id, delta);
    return this.writeLayers(target ? [target] : []);
  }
  setLayer(id: string, major: number, minor: number | null): Promise<boolean> {
    const dto = this.instanceById(id);
    if (!dto) return Promise.resolve(false);
    const target = layerTarget(layerEntries(this.allInstancesForPage(dto.page_id)), id, major, minor);
    return this.writeLayers(target ? [target] : []);
  }
}
