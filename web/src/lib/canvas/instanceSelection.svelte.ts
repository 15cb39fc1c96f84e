// The selection on the page and the groups: selecting a canvas selects its whole group unless that
// group is being edited, a group is made or broken up and dragged as one. Its answers: the selected
// ids, the group being edited, the group drag under way and the canvas asked to take focus. A page
// load clears it (it registers with the records' `onLoading`).
import { errorText, invokeCommand } from '../ipc/invoke';
import { instanceRecords, type InstanceRecords } from './instanceRecords.svelte';

export class InstanceSelection {
  selection = $state<string[]>([]);
  selectionEpoch = $state(0);
  editingGroupId = $state<string | null>(null);
  groupDrag = $state<{ anchorId: string; memberIds: string[]; dx: number; dy: number } | null>(null);
  focusRequest = $state<string | null>(null);
  private previousSelection: string | null = null;
  readonly #records: InstanceRecords;

  constructor(records: InstanceRecords) {
    this.#records = records;
    records.onLoading(() => {
      this.setSelection([]);
      this.groupDrag = null;
      this.editingGroupId = null;
    });
  }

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
  setSelection(ids: string[]): void {
    this.selection = ids;
    this.selectionEpoch++;
  }
  /** The canvas and the others of its group. */
  groupMembers(id: string): string[] {
    const dto = this.#records.instanceById(id);
    if (!dto) return [];
    if (dto.group_id === null) return [id];
    return this.#records
      .allInstancesForPage(dto.page_id)
      .filter((r) => r.group_id === dto.group_id)
      .map((r) => r.id);
  }
  select(id: string): void {
    if (this.editingGroupId !== null) {
      if (this.#records.groupIdOf(id) === this.editingGroupId) {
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
      if (this.#records.groupIdOf(id) === this.editingGroupId) {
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
    const pages = new Set(this.selection.map((id) => this.#records.instanceById(id)?.page_id));
    return pages.size === 1 && !pages.has(undefined);
  }
  isGroupSelected(): boolean {
    if (this.selection.length === 0) return false;
    const groups = new Set(this.selection.map((id) => this.#records.groupIdOf(id)));
    return groups.size === 1 && !groups.has(null);
  }
  canEnterGroupEdit(): boolean {
    return this.editingGroupId === null && this.selection.length >= 2 && this.isGroupSelected();
  }
  enterGroupEdit(): void {
    const first = this.selection[0];
    const group = first === undefined ? null : this.#records.groupIdOf(first);
    const dto = first === undefined ? undefined : this.#records.instanceById(first);
    if (group === null || !dto) return;
    this.previousSelection = first!;
    this.editingGroupId = group;
    const member = this.#records.allInstancesForPage(dto.page_id).find((r) => r.group_id === group);
    this.setSelection(member ? [member.id] : []);
  }
  exitGroupEdit(): void {
    this.editingGroupId = null;
    const back = this.previousSelection;
    if (back !== null && this.#records.instanceById(back)) this.select(back);
    else this.clearSelection();
  }
  isEditingGroup(group: string | null): boolean {
    return group !== null && this.editingGroupId === group;
  }

  /** Lets go of a deleted canvas: a focus asked for it, and the group edit when its group is gone. */
  forgetCanvas(id: string): void {
    if (this.focusRequest === id) this.focusRequest = null;
    const editing = this.editingGroupId;
    if (
      editing !== null &&
      ![...this.#records.byPage.values()].some((list) => list.some((r) => r.group_id === editing))
    )
      this.editingGroupId = null;
  }

  // ── Grouping ─────────────────────────────────────────────────────────────────────────────────────
  async groupSelected(): Promise<boolean> {
    const ids = [...this.selection];
    if (ids.length < 2) return false;
    if (!this.canGroup()) {
      this.#records.lastError = 'groupSelected: selection spans pages';
      return false;
    }
    const page = this.#records.instanceById(ids[0]!)!.page_id;
    let groupId: string;
    try {
      const group = await invokeCommand('create_group', {
        req: { page_id: page, parent_group_id: null, settings: '{}' },
      });
      groupId = group.id;
    } catch (e) {
      this.#records.lastError = 'groupSelected: ' + errorText(e);
      return false;
    }
    try {
      await invokeCommand('group_instances', { req: { group_id: groupId, instance_ids: ids } });
    } catch (e) {
      await invokeCommand('delete_group', { req: { id: groupId } }).catch(() => undefined);
      this.#records.lastError = 'groupSelected: ' + errorText(e);
      return false;
    }
    await this.#records.loadByPage(page);
    this.select(ids[0]!);
    return true;
  }
  async ungroupSelected(): Promise<boolean> {
    if (!this.isGroupSelected()) return false;
    const ids = [...this.selection];
    const group = this.#records.groupIdOf(ids[0]!)!;
    const page = this.#records.instanceById(ids[0]!)!.page_id;
    try {
      await invokeCommand('delete_group', { req: { id: group } });
    } catch (e) {
      this.#records.lastError = 'ungroupSelected: ' + errorText(e);
      return false;
    }
    await this.#records.loadByPage(page);
    this.setSelection(ids.filter((id) => this.#records.instanceById(id) !== undefined));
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
      const dto = this.#records.instanceById(id);
      if (!dto) continue;
      const moved = { ...dto, x: dto.x + drag.dx, y: dto.y + drag.dy };
      this.#records.replaceRecord(moved);
      flushes.push(this.#records.flush(id, { x: moved.x, y: moved.y, width: moved.width, height: moved.height }));
    }
    return (await Promise.all(flushes)).every(Boolean);
  }
  clearGroupDrag(id?: string): void {
    if (this.groupDrag && (id === undefined || this.groupDrag.anchorId === id)) this.groupDrag = null;
  }
}

export const instanceSelection = new InstanceSelection(instanceRecords);
