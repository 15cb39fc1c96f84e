// The page's single store of canvas instances: the records of every loaded page, the selection and
// the group being edited, and every write that changes an instance. Writes of one instance run one
// after another on its write chain, and each write reads the record when its turn comes, so a
// waiting geometry never puts back a layer or settings that an earlier write changed.
import { notebookEdited } from '../notebook/notebookEdits';
import { SvelteMap } from 'svelte/reactivity';
import { importWithDropRetry, fitPictureSize } from '../ipc/dropImport';
import { setStoreFlush } from '../flush/registry';
import { readBlobBytes } from '../ipc/blobReader';
import {
  ALREADY_ARCHIVED,
  INVALID_ARCHIVE_REASON,
  NOT_ARCHIVED,
  NOT_FOUND,
  NOTE_NOT_MEANINGFUL,
  NOTE_REQUIRED,
  READ_ONLY,
  type CanvasPlacementRequest,
  type UpdateInstanceRequest,
} from '../ipc/commands';
import type { BlobBytesReply, PhotoBlob } from '../ipc/commands.gen';
import { errorText, invokeCommand } from '../ipc/invoke';
import { minorOf, parseSettings, settingFlag, withSettingsKey, type InstanceDto, type Rect } from './instance';
import { captionInfo, captionRect, frameAppearanceSetting, readFrameAppearance, type CaptionPlacement, type FrameAppearance } from './layoutMaths';
import { arrangeMinors, layerEntries, layerTarget, majorChange, type LayerEntry, type StackOp } from './stacking';

export const GEOMETRY_DEBOUNCE_MS = 800;
export const DELETE_ARM_MS = 5000;
export const ARCHIVE_NOTE_MAX_BYTES = 1024;
export const ARCHIVE_REASONS = ['superseded', 'wrong', 'irrelevant', 'other'] as const;

export interface Geometry extends Rect {
  zIndex?: number;
}
export type LoadState = 'pending' | 'ok' | 'error';
export type LifecycleRefusal = 'local' | 'already_archived' | 'not_archived' | 'read_only' | 'invalid_lifecycle' | 'not_found' | 'unknown';
export interface SaveFailure {
  op: 'geometry' | 'settings';
  message: string;
}
export type CreateOutcome = { ok: true; dto: InstanceDto } | { ok: false; reason: string };
export interface Placement {
  x: number;
  y: number;
  maxWidth?: number;
  zIndex?: number;
}
export interface LinkableCanvas {
  id: string;
  kind: string;
  label: string;
}
export interface CatalogEntry {
  notebookId: string;
  path: string;
  title: string;
  lastSeen: number;
  truncated: boolean;
  isArchived: boolean;
  pages: { id: string; name: string; archivedAncestor: boolean; canvases: { id: string; kind: string }[] }[];
}
/** Reads a rich-text document for a label without touching the document store's failure records. */
export type RichTextPeek = (instanceId: string) => Promise<string | null>;

/** The local archive checks; a refusal text or null. */
export function archiveRefusal(reason: string, note: string | null): string | null {
  if (!(ARCHIVE_REASONS as readonly string[]).includes(reason)) return 'That is not a valid archive reason.';
  const trimmed = note?.trim() ?? '';
  if (reason === 'other' && trimmed === '') return 'The “Other” reason requires a note explaining it.';
  if (reason !== 'other' && trimmed !== '') return 'A note is only meaningful with the “Other” reason.';
  const bytes = new TextEncoder().encode(trimmed).length;
  if (bytes > ARCHIVE_NOTE_MAX_BYTES) return `The note is ${bytes} bytes; the maximum is ${ARCHIVE_NOTE_MAX_BYTES}.`;
  if (/[\u0000\r\n]/.test(trimmed)) return 'A note may not contain line breaks or control characters.';
  return null;
}

export function classifyLifecycleError(text: string): LifecycleRefusal {
  if (text.includes(ALREADY_ARCHIVED)) return 'already_archived';
  if (text.includes(NOT_ARCHIVED)) return 'not_archived';
  if (text.includes(READ_ONLY)) return 'read_only';
  if (text.includes(INVALID_ARCHIVE_REASON) || text.includes(NOTE_REQUIRED) || text.includes(NOTE_NOT_MEANINGFUL)) return 'invalid_lifecycle';
  if (text.includes(NOT_FOUND)) return 'not_found';
  return 'unknown';
}

const LABEL_MAX = 120;
const KIND_WORDS: Record<string, string> = {
  rich_text: 'Note',
  picture: 'Caption not available',
  database: 'Table',
  spreadsheet: 'Spreadsheet',
  calendar: 'Calendar',
  sketch: 'Sketch',
};

function cutLabel(text: string, kind: string): string {
  const collapsed = text.replace(/\s+/g, ' ').trim();
  const cut = [...collapsed].slice(0, LABEL_MAX).join('');
  return cut === '' ? (KIND_WORDS[kind] ?? kind) : cut;
}

export class PageInstanceStore {
  byPage = new SvelteMap<string, InstanceDto[]>();
  loadStates = new SvelteMap<string, LoadState>();
  loadGen = $state(0);
  selection = $state<string[]>([]);
  selectionEpoch = $state(0);
  editingGroupId = $state<string | null>(null);
  groupDrag = $state<{ anchorId: string; memberIds: string[]; dx: number; dy: number } | null>(null);
  saveFailures = new SvelteMap<string, SaveFailure>();
  lifecycleBusy = new SvelteMap<string, true>();
  lifecycleRefusal = $state<LifecycleRefusal | null>(null);
  lastError = $state<string | null>(null);
  captionDirective = $state<{ id: string; focus: boolean; align: string | null } | null>(null);
  focusRequest = $state<string | null>(null);
  deleteInFlight = $state(false);
  private armedStage = $state(0);
  private armedEpoch = $state(-1);
  private armTimer: ReturnType<typeof setTimeout> | null = null;
  private pending = new Map<string, { timer: ReturnType<typeof setTimeout>; geom: Geometry }>();
  private chains = new Map<string, Promise<unknown>>();
  private running = new Set<Promise<boolean>>();
  private previousSelection: string | null = null;
  /** Set by the rich-text document store once it exists; without it rich text is labelled "Note". */
  richTextPeek: RichTextPeek | null = null;

  // ── Reading ──────────────────────────────────────────────────────────────────────────────────
  allInstancesForPage(page: string): InstanceDto[] {
    return this.byPage.get(page) ?? [];
  }
  instancesForPage(page: string): InstanceDto[] {
    const all = this.allInstancesForPage(page);
    return all.some((r) => settingFlag(r, 'hidden')) ? all.filter((r) => !settingFlag(r, 'hidden')) : all;
  }
  instanceById(id: string): InstanceDto | undefined {
    for (const list of this.byPage.values()) {
      const found = list.find((r) => r.id === id);
      if (found) return found;
    }
    return undefined;
  }
  loadState(page: string): LoadState | undefined {
    return this.loadStates.get(page);
  }
  get selectedIds(): string[] {
    return this.selection;
  }
  get selectedId(): string | null {
    return this.selection.length === 1 ? this.selection[0]! : null;
  }
  isSelected(id: string): boolean {
    return this.selection.includes(id);
  }
  groupIdOf(id: string): string | null {
    return this.instanceById(id)?.group_id ?? null;
  }
  isBackgroundTransparent(id: string): boolean {
    return settingFlag(this.instanceById(id), 'backgroundTransparent');
  }
  isFrameOutlineHidden(id: string): boolean {
    return settingFlag(this.instanceById(id), 'frameOutlineHidden');
  }
  keepsContentInTemplate(id: string): boolean {
    return settingFlag(this.instanceById(id), 'templateKeepContent');
  }
  isHidden(id: string): boolean {
    return settingFlag(this.instanceById(id), 'hidden');
  }
  frameAppearanceOf(id: string): FrameAppearance {
    return readFrameAppearance(parseSettings(this.instanceById(id)?.settings).frameAppearance);
  }
  lifecycleOf(id: string): 'archived' | 'active' | null {
    const l = this.instanceById(id)?.lifecycle;
    return l === 'archived' || l === 'active' ? l : null;
  }
  isLifecycleBusy(id: string): boolean {
    return this.lifecycleBusy.has(id);
  }
  captionInfoOf(id: string): { anchor: string; placement: CaptionPlacement } | null {
    return captionInfo(this.instanceById(id));
  }
  saveFailureFor(id: string): SaveFailure | undefined {
    return this.saveFailures.get(id);
  }
  get saveFailureIds(): string[] {
    return [...this.saveFailures.keys()];
  }
  clearSaveFailure(id: string): void {
    this.saveFailures.delete(id);
  }
  nextZIndex(page: string): number {
    const list = this.allInstancesForPage(page);
    return list.length === 0 ? 0 : Math.max(...list.map((r) => r.z_index));
  }
  pendingGeometry(id: string): Geometry | undefined {
    return this.pending.get(id)?.geom;
  }

  // ── Records ──────────────────────────────────────────────────────────────────────────────────
  private replaceRecord(dto: InstanceDto): void {
    const list = this.byPage.get(dto.page_id);
    if (!list) {
      this.byPage.set(dto.page_id, [dto]);
      return;
    }
    const at = list.findIndex((r) => r.id === dto.id);
    this.byPage.set(dto.page_id, at < 0 ? [...list, dto] : list.map((r, i) => (i === at ? dto : r)));
  }
  private dropRecord(id: string): void {
    for (const [page, list] of this.byPage) if (list.some((r) => r.id === id)) this.byPage.set(page, list.filter((r) => r.id !== id));
  }
  private setSelection(ids: string[]): void {
    this.selection = ids;
    this.selectionEpoch++;
  }

  // ── Loading and selection ────────────────────────────────────────────────────────────────────
  async loadByPage(page: string): Promise<InstanceDto[]> {
    this.setSelection([]);
    this.groupDrag = null;
    this.editingGroupId = null;
    const gen = ++this.loadGen;
    this.loadStates.set(page, 'pending');
    try {
      const list = await invokeCommand('list_instances', { req: { page_id: page } });
      if (gen !== this.loadGen) return this.allInstancesForPage(page);
      this.byPage.set(page, Array.isArray(list) ? list : []);
      this.loadStates.set(page, 'ok');
      this.lastError = null;
      this.replaceCaptions(page, null);
      return this.allInstancesForPage(page);
    } catch (e) {
      if (gen !== this.loadGen) return [];
      this.loadStates.set(page, 'error');
      this.lastError = 'loadByPage: ' + errorText(e);
      return [];
    }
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

  // ── The write chain ──────────────────────────────────────────────────────────────────────────
  /** Queues a write after the instance's earlier ones; `flushAll` waits for it too. */
  private enqueue(id: string, write: () => Promise<boolean>): Promise<boolean> {
    const previous = this.chains.get(id) ?? Promise.resolve();
    const next = previous.then(write, write).catch(() => false);
    this.chains.set(id, next);
    this.running.add(next);
    void next.finally(() => this.running.delete(next));
    return next;
  }

  /** Sends `update_instance` for the record as it is now, with the given changes. */
  private async sendUpdate(
    id: string,
    change: { geom?: Rect; settings?: (text: string) => string; layer?: { major: number; minor: number } },
  ): Promise<InstanceDto | null> {
    const dto = this.instanceById(id);
    if (!dto) return null;
    const geom = change.geom ?? this.pending.get(id)?.geom ?? dto;
    const settings = change.settings ? change.settings(dto.settings ?? '{}') : (dto.settings ?? '{}');
    const req: UpdateInstanceRequest = {
      id,
      x: Math.round(geom.x),
      y: Math.round(geom.y),
      width: Math.round(geom.width),
      height: Math.round(geom.height),
      z_index: Math.round(change.layer ? change.layer.major : dto.z_index),
      settings,
    };
    if (change.layer) req.z_minor = Math.round(change.layer.minor);
    const answered = await invokeCommand('update_instance', { req });
    notebookEdited();
    this.replaceRecord(answered);
    return answered;
  }

  // ── Geometry ─────────────────────────────────────────────────────────────────────────────────
  updateGeometry(id: string, geom: Geometry): void {
    const waiting = this.pending.get(id);
    if (waiting) clearTimeout(waiting.timer);
    const timer = setTimeout(() => void this.flush(id), GEOMETRY_DEBOUNCE_MS);
    this.pending.set(id, { timer, geom: { ...geom } });
  }

  flush(id: string, geom?: Geometry): Promise<boolean> {
    const waiting = this.pending.get(id);
    if (waiting) clearTimeout(waiting.timer);
    this.pending.delete(id);
    const sending = geom ?? waiting?.geom;
    if (!sending) return Promise.resolve(true);
    return this.enqueue(id, async () => {
      try {
        const dto = await this.sendUpdate(id, { geom: sending });
        if (!dto) return true;
        this.lastError = null;
        this.saveFailures.delete(id);
        if (dto.kind === 'picture') this.replaceCaptions(dto.page_id, dto.id);
        return true;
      } catch (e) {
        this.lastError = 'updateGeometry: ' + errorText(e);
        this.saveFailures.set(id, { op: 'geometry', message: errorText(e) });
        return false;
      }
    });
  }

  /** Flushes every waiting geometry and waits for every write already queued; true when all succeed. */
  async flushAll(): Promise<boolean> {
    const flushes = [...this.pending.keys()].map((id) => this.flush(id));
    const outcomes = await Promise.all([...flushes, ...this.running]);
    return outcomes.every((ok) => ok === true);
  }

  cancel(id: string): void {
    const waiting = this.pending.get(id);
    if (waiting) clearTimeout(waiting.timer);
    this.pending.delete(id);
  }

  // ── Settings ─────────────────────────────────────────────────────────────────────────────────
  writeSettings(id: string, transform: (text: string) => string): Promise<boolean> {
    return this.enqueue(id, async () => {
      try {
        const dto = await this.sendUpdate(id, { settings: transform });
        if (!dto) return false;
        this.lastError = null;
        this.saveFailures.delete(id);
        return true;
      } catch (e) {
        this.lastError = 'writeSettings: ' + errorText(e);
        this.saveFailures.set(id, { op: 'settings', message: errorText(e) });
        return false;
      }
    });
  }
  private setKey(id: string, key: string, value: unknown): Promise<boolean> {
    return this.writeSettings(id, (text) => withSettingsKey(text, key, value));
  }
  updateSettings(id: string, patch: Record<string, unknown>): Promise<boolean> {
    return this.writeSettings(id, (text) => {
      let out = text;
      for (const [key, value] of Object.entries(patch)) out = withSettingsKey(out, key, value);
      return out;
    });
  }
  setTransparentBackground(id: string, on: boolean): Promise<boolean> {
    return this.setKey(id, 'backgroundTransparent', on);
  }
  setFrameOutlineHidden(id: string, on: boolean): Promise<boolean> {
    return this.setKey(id, 'frameOutlineHidden', on);
  }
  setKeepContentInTemplate(id: string, on: boolean): Promise<boolean> {
    return this.setKey(id, 'templateKeepContent', on);
  }
  setHidden(id: string, on: boolean): Promise<boolean> {
    return this.setKey(id, 'hidden', on);
  }
  setFrameAppearance(id: string, appearance: FrameAppearance): Promise<boolean> {
    return this.setKey(id, 'frameAppearance', frameAppearanceSetting(appearance));
  }

  // ── Archive and retrieve ─────────────────────────────────────────────────────────────────────
  async archive(id: string, reason: string, note: string | null): Promise<boolean> {
    if (this.lifecycleBusy.has(id)) return false;
    const refusal = archiveRefusal(reason, note);
    if (refusal !== null) {
      this.lifecycleRefusal = 'local';
      this.lastError = 'archive: ' + refusal;
      return false;
    }
    const trimmed = note?.trim() ?? '';
    return this.lifecycleCall(id, 'archive', () =>
      invokeCommand('archive_instance', { req: { id, reason, note: trimmed === '' ? null : trimmed } }),
    );
  }
  retrieve(id: string): Promise<boolean> {
    if (this.lifecycleBusy.has(id)) return Promise.resolve(false);
    return this.lifecycleCall(id, 'retrieve', () => invokeCommand('retrieve_instance', { req: { id } }));
  }
  private async lifecycleCall(id: string, op: string, call: () => Promise<InstanceDto>): Promise<boolean> {
    this.lifecycleBusy.set(id, true);
    try {
      this.replaceRecord(await call());
      this.lastError = null;
      this.lifecycleRefusal = null;
      return true;
    } catch (e) {
      this.lifecycleRefusal = classifyLifecycleError(errorText(e));
      this.lastError = `${op}: ` + errorText(e);
      return false;
    } finally {
      this.lifecycleBusy.delete(id);
    }
  }

  // ── Deleting ─────────────────────────────────────────────────────────────────────────────────
  private async deleteOne(id: string): Promise<string | null> {
    this.cancel(id);
    try {
      await invokeCommand('delete_instance', { req: { id } });
    } catch (e) {
      return errorText(e);
    }
    notebookEdited();
    this.dropRecord(id);
    this.chains.delete(id);
    this.saveFailures.delete(id);
    if (this.focusRequest === id) this.focusRequest = null;
    const editing = this.editingGroupId;
    if (editing !== null && ![...this.byPage.values()].some((list) => list.some((r) => r.group_id === editing))) this.editingGroupId = null;
    return null;
  }

  /** Deletes one canvas; answers whether it was deleted. */
  async remove(id: string): Promise<boolean> {
    if (this.isSelected(id)) this.setSelection(this.selection.filter((s) => s !== id));
    const failure = await this.deleteOne(id);
    if (failure !== null) {
      this.lastError = 'remove: ' + failure;
      return false;
    }
    this.lastError = null;
    return true;
  }

  /** Deletes every selected canvas; answers the number of failures, or null when nothing was selected. */
  async removeSelected(): Promise<number | null> {
    const ids = this.selection.filter((id) => this.instanceById(id) !== undefined);
    if (this.selection.length === 0) return null;
    let failures = 0;
    for (const id of ids) {
      const failure = await this.deleteOne(id);
      if (failure !== null) {
        failures++;
        this.lastError = 'removeSelected: ' + failure;
      }
    }
    this.setSelection([]);
    if (failures === 0) this.lastError = null;
    return failures;
  }

  armDelete(stage: number): void {
    if (this.armTimer !== null) clearTimeout(this.armTimer);
    this.armTimer = null;
    if (stage <= 0) {
      this.armedStage = 0;
      return;
    }
    this.armedStage = stage;
    this.armedEpoch = this.selectionEpoch;
    this.armTimer = setTimeout(() => {
      this.armTimer = null;
      this.armedStage = 0;
    }, DELETE_ARM_MS);
  }
  disarmDelete(): void {
    this.armDelete(0);
  }
  get deleteArmedStage(): number {
    return this.armedEpoch === this.selectionEpoch ? this.armedStage : 0;
  }

  // ── Grouping ─────────────────────────────────────────────────────────────────────────────────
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
      const group = await invokeCommand('create_group', { req: { page_id: page, parent_group_id: null, settings: '{}' } });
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
    if (this.editingGroupId !== null || this.groupDrag !== null || !this.isSelected(anchorId) || !this.isGroupSelected()) return;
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

  // ── Layers ───────────────────────────────────────────────────────────────────────────────────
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

  // ── Captions ─────────────────────────────────────────────────────────────────────────────────
  /** Puts the page's captions (of one picture, or of all) where their placement says, saving at once. */
  replaceCaptions(page: string, pictureId: string | null): void {
    const list = this.allInstancesForPage(page);
    for (const caption of list) {
      const info = captionInfo(caption);
      if (!info || info.placement === 'user' || (pictureId !== null && info.anchor !== pictureId)) continue;
      const picture = list.find((r) => r.id === info.anchor);
      if (!picture || picture.group_id === null || picture.group_id !== caption.group_id) continue;
      const rect = captionRect(picture, info.placement, caption.height);
      if (!rect) continue;
      if (rect.x === caption.x && rect.y === caption.y && rect.width === caption.width && rect.height === caption.height) continue;
      void this.flush(caption.id, rect);
    }
  }

  async addCaption(pictureId: string): Promise<boolean> {
    const picture = this.instanceById(pictureId);
    if (!picture || picture.kind !== 'picture') return false;
    const page = picture.page_id;
    const rect = captionRect(picture, 'bottom', 48)!;
    const created = await this.createRichTextInstance(page, { ...rect, zIndex: Math.max(this.nextZIndex(page), picture.z_index + 1) }, JSON.stringify({ backgroundTransparent: true }));
    if (!created.ok) return false;
    const caption = created.dto;
    try {
      if (picture.group_id !== null) {
        await invokeCommand('group_instances', { req: { group_id: picture.group_id, instance_ids: [caption.id] } });
      } else {
        const group = await invokeCommand('create_group', { req: { page_id: page, parent_group_id: null, settings: '{}' } });
        try {
          await invokeCommand('group_instances', { req: { group_id: group.id, instance_ids: [picture.id, caption.id] } });
        } catch (e) {
          await invokeCommand('delete_group', { req: { id: group.id } }).catch(() => undefined);
          throw e;
        }
      }
      const written = await this.setKey(caption.id, 'caption', { anchor: picture.id, placement: 'bottom' });
      if (!written) throw this.lastError ?? 'caption setting not saved';
    } catch (e) {
      await this.loadByPage(page);
      this.lastError = 'addCaption: ' + errorText(e);
      return false;
    }
    await this.loadByPage(page);
    this.select(caption.id);
    this.setSelection([caption.id]);
    this.captionDirective = { id: caption.id, focus: true, align: 'center' };
    return true;
  }

  /** The caption of the selection and its picture, when there is one. */
  captionCandidate(): { captionId: string; anchor: string; placement: CaptionPlacement | null } | null {
    const pick = (id: string) => {
      const dto = this.instanceById(id);
      if (!dto || dto.kind !== 'rich_text' || dto.group_id === null) return null;
      const pictures = this.allInstancesForPage(dto.page_id).filter((r) => r.group_id === dto.group_id && r.kind === 'picture');
      if (pictures.length !== 1) return null;
      return { captionId: id, anchor: pictures[0]!.id, placement: captionInfo(dto)?.placement ?? null };
    };
    if (this.selection.length === 1) return pick(this.selection[0]!);
    if (this.isGroupSelected()) {
      const texts = this.selection.filter((id) => this.instanceById(id)?.kind === 'rich_text');
      if (texts.length === 1) return pick(texts[0]!);
    }
    return null;
  }

  async setCaptionPlacement(placement: CaptionPlacement, align: string | null): Promise<boolean> {
    const candidate = this.captionCandidate();
    if (!candidate) {
      this.lastError = 'setCaptionPlacement: no eligible Picture anchor';
      return false;
    }
    const ok = await this.setKey(candidate.captionId, 'caption', { anchor: candidate.anchor, placement });
    if (!ok) return false;
    if (align !== null) this.captionDirective = { id: candidate.captionId, focus: false, align };
    const caption = this.instanceById(candidate.captionId);
    const picture = this.instanceById(candidate.anchor);
    if (!caption || !picture) return ok;
    const rect = captionRect(picture, placement, caption.height);
    if (rect && (rect.x !== caption.x || rect.y !== caption.y || rect.width !== caption.width || rect.height !== caption.height)) {
      return this.flush(caption.id, rect);
    }
    return true;
  }

  // ── Creating ─────────────────────────────────────────────────────────────────────────────────
  private async create(op: string, call: () => Promise<InstanceDto>): Promise<CreateOutcome> {
    try {
      const dto = await call();
      notebookEdited();
      this.replaceRecord(dto);
      this.lastError = null;
      return { ok: true, dto };
    } catch (e) {
      this.lastError = `${op}: ` + errorText(e);
      return { ok: false, reason: errorText(e) };
    }
  }
  private rectRequest(page: string, rect: Placement & { width: number; height: number }, settings: string | undefined): CanvasPlacementRequest {
    return {
      page_id: page,
      x: Math.round(rect.x),
      y: Math.round(rect.y),
      width: Math.round(rect.width),
      height: Math.round(rect.height),
      z_index: Math.round(rect.zIndex ?? this.nextZIndex(page)),
      settings: settings ?? '{}',
    };
  }
  createPictureInstanceFromHash(page: string, hash: string, rect: Placement & { width: number; height: number }, settings?: string): Promise<CreateOutcome> {
    return this.create('createPictureInstanceFromHash', () =>
      invokeCommand('create_instance', { req: { ...this.rectRequest(page, rect, settings), kind: 'picture', source_hash: hash } }),
    );
  }
  createRichTextInstance(page: string, rect: Placement & { width: number; height: number }, settings?: string, pageOpening = false): Promise<CreateOutcome> {
    return this.create('createRichTextInstance', () =>
      invokeCommand('create_rich_text_instance', { req: { ...this.rectRequest(page, rect, settings), page_opening: pageOpening } }),
    );
  }
  createSketchInstance(page: string, rect: Placement & { width: number; height: number }, settings?: string): Promise<CreateOutcome> {
    return this.create('createSketchInstance', () => invokeCommand('create_sketch_instance', { req: this.rectRequest(page, rect, settings) }));
  }
  private placePhoto(op: string, page: string, photo: PhotoBlob, placement: Placement): Promise<CreateOutcome> {
    const size = fitPictureSize(photo.intrinsic_width, photo.intrinsic_height, placement.maxWidth ?? 0);
    return this.create(op, () =>
      invokeCommand('create_instance', {
        req: { ...this.rectRequest(page, { ...placement, ...size }, undefined), kind: 'picture', source_hash: photo.blob_sha256 },
      }),
    );
  }
  async ingestAndPlace(path: string, page: string, placement: Placement): Promise<CreateOutcome> {
    const added = await importWithDropRetry(() => invokeCommand('add_photo', { req: { path } }));
    if (!added.ok) {
      this.lastError = 'ingestAndPlace: ' + added.reason;
      return added;
    }
    return this.placePhoto('ingestAndPlace', page, added.dto, placement);
  }
  /** A cancelled pick answers {ok: true, dto: null}. */
  async pickAndPlace(page: string, placement: Placement): Promise<CreateOutcome | { ok: true; dto: null }> {
    let photo: PhotoBlob | null;
    try {
      photo = await invokeCommand('pick_photo');
    } catch (e) {
      this.lastError = 'pickAndPlace: ' + errorText(e);
      return { ok: false, reason: errorText(e) };
    }
    if (photo === null || photo === undefined) return { ok: true, dto: null };
    return this.placePhoto('pickAndPlace', page, photo, placement);
  }

  // ── Links and catalog ────────────────────────────────────────────────────────────────────────
  async resolveCanvas(canvasId: string): Promise<{ outcome: 'resolved'; pageId: string } | { outcome: 'not_found' } | { outcome: 'error' }> {
    try {
      const answer = await invokeCommand('resolve_canvas', { req: { canvas_id: canvasId } });
      if (answer === null || answer === undefined) return { outcome: 'not_found' };
      const pageId = typeof answer === 'string' ? answer : answer.page_id;
      return typeof pageId === 'string' ? { outcome: 'resolved', pageId } : { outcome: 'not_found' };
    } catch (e) {
      this.lastError = 'resolveCanvas: ' + errorText(e);
      return { outcome: 'error' };
    }
  }

  async listLinkableCanvases(page: string): Promise<LinkableCanvas[]> {
    let list: InstanceDto[];
    try {
      list = await invokeCommand('list_instances', { req: { page_id: page } });
    } catch (e) {
      this.lastError = 'listLinkableCanvases: ' + errorText(e);
      return [];
    }
    const texts = new Map<string, string>();
    for (const r of list) {
      if (r.kind !== 'rich_text' || this.richTextPeek === null) continue;
      // The peek reads the document without recording a load failure or clearing a save failure.
      const text = await this.richTextPeek(r.id).catch(() => null);
      const line = (text ?? '').split('\n').find((l) => l.trim() !== '');
      if (line !== undefined) texts.set(r.id, line);
    }
    return list.map((r) => {
      const s = parseSettings(r.settings);
      let label = '';
      if (r.kind === 'rich_text') label = texts.get(r.id) ?? '';
      else if (r.kind === 'picture') {
        const caption = list.find((c) => captionInfo(c)?.anchor === r.id && texts.has(c.id));
        label = caption ? texts.get(caption.id)! : typeof s.alt === 'string' ? s.alt : '';
      } else if (r.kind === 'database' || r.kind === 'spreadsheet') label = typeof s.title === 'string' ? s.title : '';
      return { id: r.id, kind: r.kind, label: cutLabel(label, r.kind) };
    });
  }

  async getNotebookCatalog(): Promise<CatalogEntry[]> {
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
            canvases: (Array.isArray(p.canvases) ? (p.canvases as Raw[]) : []).map((c) => ({ id: str(c.id), kind: str(c.kind) })),
          })),
        }))
        .sort((a, b) => b.lastSeen - a.lastSeen);
    } catch (e) {
      this.lastError = 'getNotebookCatalog: ' + errorText(e);
      return [];
    }
  }

  blobBytes(sha256: string): Promise<BlobBytesReply> {
    return readBlobBytes(sha256);
  }

  /** The layer entries of a page (hidden canvases included). */
  layerEntriesOf(page: string): LayerEntry[] {
    return layerEntries(this.allInstancesForPage(page));
  }
  minorOf(id: string): number {
    const dto = this.instanceById(id);
    return dto ? minorOf(dto) : 0;
  }
}

export const pageInstances = new PageInstanceStore();
setStoreFlush('instances', () => pageInstances.flushAll());
