// The canvas records of every loaded page and each instance's write chain: loading a page's records,
// reading them, the geometry that waits and is flushed (captions follow their picture), and settings
// writes. Writes of one instance run one after another on its chain, and each write reads the record
// when its turn comes, so a waiting geometry never puts back a layer or settings that an earlier
// write changed. Its answers: a page's records and load state, one record and its settings flags,
// the save failures and the last error (which every part of the page's canvases reports through).
// A part above it that must hear of a page load registers with `onLoading`.
import { SvelteMap } from 'svelte/reactivity';
import { setStoreFlush } from '../flush/registry';
import type { UpdateInstanceRequest } from '../ipc/commands';
import { errorText, invokeCommand } from '../ipc/invoke';
import { notebookEdited } from '../notebook/notebookEdits';
import { minorOf, parseSettings, settingFlag, withSettingsKey, type Rect } from './instance';
import type { InstanceDto } from '../ipc/commands.gen';
import {
  captionInfo,
  captionRect,
  frameAppearanceSetting,
  readFrameAppearance,
  type FrameAppearance,
} from './layoutMaths';
import { layerEntries, type LayerEntry } from './stacking';

export const GEOMETRY_DEBOUNCE_MS = 800;

export interface Geometry extends Rect {
  zIndex?: number;
}
export type LoadState = 'pending' | 'ok' | 'error';
export interface SaveFailure {
  op: 'geometry' | 'settings';
  message: string;
}

export class InstanceRecords {
  byPage = new SvelteMap<string, InstanceDto[]>();
  loadStates = new SvelteMap<string, LoadState>();
  loadGen = $state(0);
  saveFailures = new SvelteMap<string, SaveFailure>();
  lastError = $state<string | null>(null);
  private pending = new Map<string, { timer: ReturnType<typeof setTimeout>; geom: Geometry }>();
  private chains = new Map<string, Promise<unknown>>();
  private running = new Set<Promise<boolean>>();
  private loadingWatchers: (() => void)[] = [];

  /** Calls `watcher` as each page load begins, before the records are asked for. */
  onLoading(watcher: () => void): void {
    this.loadingWatchers.push(watcher);
  }

  // ── Loading ──────────────────────────────────────────────────────────────────────────────────────
  /** Loads a page's canvases anew; a load overtaken by a later one leaves the records to it. */
  async loadByPage(page: string): Promise<InstanceDto[]> {
    for (const watcher of this.loadingWatchers) watcher();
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

  // ── Reading ──────────────────────────────────────────────────────────────────────────────────────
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
  /** The layer entries of a page (hidden canvases included). */
  layerEntriesOf(page: string): LayerEntry[] {
    return layerEntries(this.allInstancesForPage(page));
  }
  minorOf(id: string): number {
    const dto = this.instanceById(id);
    return dto ? minorOf(dto) : 0;
  }

  // ── Records ──────────────────────────────────────────────────────────────────────────────────────
  replaceRecord(dto: InstanceDto): void {
    const list = this.byPage.get(dto.page_id);
    if (!list) {
      this.byPage.set(dto.page_id, [dto]);
      return;
    }
    const at = list.findIndex((r) => r.id === dto.id);
    this.byPage.set(dto.page_id, at < 0 ? [...list, dto] : list.map((r, i) => (i === at ? dto : r)));
  }
  /** Forgets a deleted canvas: its record, its write chain and its save failure. */
  forget(id: string): void {
    this.dropRecord(id);
    this.chains.delete(id);
    this.saveFailures.delete(id);
  }
  private dropRecord(id: string): void {
    for (const [page, list] of this.byPage)
      if (list.some((r) => r.id === id))
        this.byPage.set(
          page,
          list.filter((r) => r.id !== id),
        );
  }

  // ── The write chain ──────────────────────────────────────────────────────────────────────────────
  /** Queues a write after the instance's earlier ones; `flushAll` waits for it too. */
  enqueue(id: string, write: () => Promise<boolean>): Promise<boolean> {
    const previous = this.chains.get(id) ?? Promise.resolve();
    const next = previous.then(write, write).catch(() => false);
    this.chains.set(id, next);
    this.running.add(next);
    void next.finally(() => this.running.delete(next));
    return next;
  }
  /** Sends `update_instance` for the record as it is now, with the given changes. */
  async sendUpdate(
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

  // ── Captions ─────────────────────────────────────────────────────────────────────────────────────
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
      if (
        rect.x === caption.x &&
        rect.y === caption.y &&
        rect.width === caption.width &&
        rect.height === caption.height
      )
        continue;
      void this.flush(caption.id, rect);
    }
  }

  // ── Geometry ─────────────────────────────────────────────────────────────────────────────────────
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

  // ── Settings ─────────────────────────────────────────────────────────────────────────────────────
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
  setKey(id: string, key: string, value: unknown): Promise<boolean> {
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
}

export const instanceRecords = new InstanceRecords();
setStoreFlush('instances', () => instanceRecords.flushAll());
