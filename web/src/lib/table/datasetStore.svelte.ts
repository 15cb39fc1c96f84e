// The page's one holder of table listings and its only caller of the table commands: the listing of
// each table canvas (newest load wins), imports and creations of table canvases with the page's
// placement rule, and the structural edits of editable tables.
import { instanceRecords } from '../canvas/instanceRecords.svelte';
import { importWithDropRetry } from '../ipc/dropImport';
import type { CanvasPlacementRequest } from '../ipc/commands';
import { errorText, invokeCommand } from '../ipc/invoke';
import type { InstanceDto } from '../ipc/commands.gen';
import { appSettings } from '../settings/appSettings.svelte';
import { parseTableSettings, writeTableSettings } from './tableSettings';
import type { DatasetDto, DatasetImportReply } from '../ipc/commands.gen';

export const TABLE_MAX_WIDTH = 480;
export const TABLE_HEIGHT = 360;
export const FORM_TARGET_SETTINGS = JSON.stringify({ formTarget: { ownedByForm: true } });

export interface TablePlacement {
  x: number;
  y: number;
  /** The width available on the page; 0 or less when unknown. */
  maxWidth: number;
  zIndex?: number;
}

export interface TableSort {
  colKey: string;
  descending: boolean;
}

export type ImportOutcome = { ok: true; dto: DatasetImportReply } | { ok: false; reason: string };
export type PickOutcome = { ok: true; cancelled: true } | ImportOutcome;

export interface ConvertOutcome {
  inst: InstanceDto;
  hidOriginal: boolean;
  hideFailed: boolean;
}

/** What the store needs of the canvas instances store. */
export interface TableInstances {
  loadByPage(page: string): Promise<unknown>;
  nextZIndex(page: string): number;
  writeSettings(id: string, transform: (text: string) => string): Promise<boolean>;
  allInstancesForPage(page: string): InstanceDto[];
}

/** What the store needs of the settings store. */
export interface NotebookSettingsSource {
  readonly bundle: { hide_original_on_convert?: boolean } | null;
}

export class DatasetStore {
  listings = $state.raw<ReadonlyMap<string, DatasetDto | null>>(new Map());
  loaded = $state.raw<ReadonlyMap<string, true>>(new Map());
  lastError = $state<string | null>(null);
  #generations = new Map<string, number>();
  #instances: TableInstances;
  #settings: NotebookSettingsSource;

  constructor(instances: TableInstances = instanceRecords, settings: NotebookSettingsSource = appSettings) {
    this.#instances = instances;
    this.#settings = settings;
  }

  datasetForInstance(id: string): DatasetDto | null {
    return this.listings.get(id) ?? null;
  }

  isLoaded(id: string): boolean {
    return this.loaded.get(id) === true;
  }

  async loadDataset(id: string, sort?: TableSort | null): Promise<DatasetDto | null> {
    const gen = (this.#generations.get(id) ?? 0) + 1;
    this.#generations.set(id, gen);
    const req = { instance_id: id, sort_col_key: sort?.colKey ?? null, descending: sort?.descending ?? false };
    try {
      const reply = await invokeCommand('list_dataset', { req });
      if (this.#generations.get(id) !== gen) return this.datasetForInstance(id);
      const listing = reply ?? null;
      this.listings = new Map(this.listings).set(id, listing);
      if (!this.isLoaded(id)) this.loaded = new Map(this.loaded).set(id, true);
      this.lastError = null;
      return listing;
    } catch (e) {
      if (this.#generations.get(id) === gen) this.lastError = 'loadDataset: ' + errorText(e);
      return null;
    }
  }

  /** The new canvas's rectangle and the rest of a create or import request. */
  placementRequest(page: string, placement: TablePlacement): Omit<CanvasPlacementRequest, 'settings'> {
    const width = placement.maxWidth > 0 ? Math.min(TABLE_MAX_WIDTH, placement.maxWidth) : TABLE_MAX_WIDTH;
    return {
      page_id: page,
      x: Math.round(placement.x),
      y: Math.round(placement.y),
      width: Math.round(width),
      height: TABLE_HEIGHT,
      z_index: placement.zIndex ?? this.#instances.nextZIndex(page),
    };
  }

  async ingestDataset(path: string, page: string, placement: TablePlacement): Promise<ImportOutcome> {
    const req = { path, ...this.placementRequest(page, placement), settings: '{}' };
    const outcome = await importWithDropRetry(() => invokeCommand('add_dataset', { req }));
    return this.#finishImport('ingestDataset', page, outcome);
  }

  async pickDataset(page: string, placement: TablePlacement): Promise<PickOutcome> {
    let reply: DatasetImportReply | null;
    try {
      reply = await invokeCommand('pick_dataset', {
        req: { ...this.placementRequest(page, placement), settings: '{}' },
      });
    } catch (e) {
      return this.#finishImport('pickDataset', page, { ok: false, reason: errorText(e) });
    }
    if (reply === null || reply === undefined) return { ok: true, cancelled: true };
    return this.#finishImport('pickDataset', page, { ok: true, dto: reply });
  }

  async ingestPaste(text: string, page: string, placement: TablePlacement): Promise<ImportOutcome> {
    let outcome: ImportOutcome;
    try {
      const req = { text, ...this.placementRequest(page, placement), settings: '{}' };
      outcome = { ok: true, dto: await invokeCommand('paste_dataset', { req }) };
    } catch (e) {
      outcome = { ok: false, reason: errorText(e) };
    }
    return this.#finishImport('ingestPaste', page, outcome);
  }

  async #finishImport(op: string, page: string, outcome: ImportOutcome): Promise<ImportOutcome> {
    if (!outcome.ok) {
      this.lastError = `${op}: ${outcome.reason}`;
      return outcome;
    }
    await this.#afterCreate(page, outcome.dto.instance.id);
    this.lastError = null;
    return outcome;
  }

  /** Every creation shows its canvas: the page's canvases are reloaded, then the new table. */
  async #afterCreate(page: string, id: string): Promise<void> {
    // The reload reports its own failures in the instances store; it never fails the creation.
    try {
      await this.#instances.loadByPage(page);
    } catch {
      /* reported there */
    }
    await this.loadDataset(id);
  }

  /** Throws the command's error. */
  async createEditableTable(page: string, placement: TablePlacement): Promise<InstanceDto> {
    const req = { ...this.placementRequest(page, placement), settings: '{}' };
    const inst = await invokeCommand('create_editable_table', { req });
    await this.#afterCreate(page, inst.id);
    return inst;
  }

  async createBlankFormTarget(page: string, placement: TablePlacement): Promise<InstanceDto | null> {
    return this.#createTarget('createBlankFormTarget', page, () =>
      invokeCommand('create_blank_form_target', {
        req: { ...this.placementRequest(page, placement), settings: FORM_TARGET_SETTINGS },
      }),
    );
  }

  async createFormTarget(source: string, page: string, placement: TablePlacement): Promise<InstanceDto | null> {
    return this.#createTarget('createFormTarget', page, () =>
      invokeCommand('create_form_target', {
        req: { source_instance_id: source, ...this.placementRequest(page, placement), settings: FORM_TARGET_SETTINGS },
      }),
    );
  }

  async #createTarget(op: string, page: string, call: () => Promise<InstanceDto>): Promise<InstanceDto | null> {
    let inst: InstanceDto;
    try {
      inst = await call();
    } catch (e) {
      this.lastError = `${op}: ${errorText(e)}`;
      return null;
    }
    await this.#afterCreate(page, inst.id);
    this.lastError = null;
    return inst;
  }

  /** Throws the command's error. */
  async convertToEditable(source: string, page: string, placement: TablePlacement): Promise<ConvertOutcome> {
    const req = { source_instance_id: source, ...this.placementRequest(page, placement), settings: '{}' };
    const inst = await invokeCommand('convert_to_editable', { req });
    await this.#afterCreate(page, inst.id);
    if (this.#settings.bundle?.hide_original_on_convert !== true)
      return { inst, hidOriginal: false, hideFailed: false };
    await this.#instances.writeSettings(source, (text) => writeTableSettings(text, { hidden: true }));
    const stored = this.#instances.allInstancesForPage(page).find((i) => i.id === source);
    const hidOriginal = stored !== undefined && parseTableSettings(stored.settings).hidden;
    return { inst, hidOriginal, hideFailed: !hidOriginal };
  }

  // ── Edits; each throws the command's error ──────────────────────────────────────────────────
  async updateCell(id: string, rowId: string, colKey: string, valueJson: string): Promise<void> {
    await invokeCommand('update_cell', {
      req: { instance_id: id, row_id: rowId, col_key: colKey, value_json: valueJson },
    });
  }

  async insertRow(id: string): Promise<void> {
    await invokeCommand('insert_row', { req: { instance_id: id, cells: '{}' } });
  }

  async appendRow(id: string, cells: Record<string, unknown>): Promise<boolean> {
    try {
      await invokeCommand('insert_row', { req: { instance_id: id, cells: JSON.stringify(cells) } });
      this.lastError = null;
      return true;
    } catch (e) {
      this.lastError = 'appendRow: ' + errorText(e);
      return false;
    }
  }

  async deleteRow(id: string, rowId: string): Promise<void> {
    await invokeCommand('delete_row', { req: { instance_id: id, row_id: rowId } });
  }

  async addColumn(id: string, name: string, typeHint: string, position: number): Promise<void> {
    await invokeCommand('add_column', { req: { instance_id: id, name, type_hint: typeHint, position } });
  }

  async deleteColumn(id: string, colKey: string): Promise<void> {
    await invokeCommand('delete_column', { req: { instance_id: id, col_key: colKey } });
  }

  async renameColumn(id: string, colKey: string, newName: string): Promise<void> {
    await invokeCommand('rename_column', { req: { instance_id: id, col_key: colKey, new_name: newName } });
  }

  async reorderColumn(id: string, colKey: string, newPosition: number): Promise<void> {
    await invokeCommand('reorder_column', { req: { instance_id: id, col_key: colKey, new_position: newPosition } });
  }

  /** Drops a deleted canvas's listing and loaded flag. */
  forget(id: string): void {
    const listings = new Map(this.listings);
    listings.delete(id);
    this.listings = listings;
    const loaded = new Map(this.loaded);
    loaded.delete(id);
    this.loaded = loaded;
    // A load still on its way for the canvas must not bring its listing back.
    this.#generations.set(id, (this.#generations.get(id) ?? 0) + 1);
  }
}

export const datasetStore = new DatasetStore();
