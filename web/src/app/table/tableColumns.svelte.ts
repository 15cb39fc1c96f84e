// The rows and columns of a table canvas: adding and deleting them, renaming a column in its
// header, and the header's pointer work (a click selects the column, a drag reorders it, a handle
// resizes it and a double-click on the handle fits it to its contents).
import { tick } from 'svelte';
import { pageRect, pageZoomOf } from '../../lib/canvas/pageZoom';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { announce } from '../../lib/status/announcer.svelte';
import { showError } from '../../lib/status/notices.svelte';
import { cellEditQueue } from '../../lib/table/cellEditQueue.svelte';
import { datasetStore } from '../../lib/table/datasetStore.svelte';
import type { DatasetColumn } from '../../lib/ipc/commands.gen';
import { clampWidth, withoutRowFormats } from '../../lib/table/tableSettings';
import type { TableCellEditing } from './tableCellEditing.svelte';
import type { TableGrid } from './tableGrid.svelte';

export class TableColumns {
  renaming = $state<{ colKey: string; text: string } | null>(null);
  private rowBusy = false;
  private press: { colKey: string; x: number; dragging: boolean; pointerId: number } | null = null;
  private resize: {
    colKey: string;
    x: number;
    zoom: number;
    start: number;
    live: number;
    pointerId: number;
  } | null = null;

  constructor(
    private readonly grid: TableGrid,
    cells: TableCellEditing,
  ) {
    cells.onFlush = () => (this.renaming = null);
  }

  // ── Rows and columns ──────────────────────────────────────────────────────────────────────
  private async structural(work: () => Promise<void>): Promise<void> {
    if (this.grid.refuse() || this.rowBusy) return;
    this.rowBusy = true;
    try {
      await cellEditQueue.flushThen(work);
    } finally {
      this.rowBusy = false;
    }
  }
  addRow = () =>
    this.structural(async () => {
      try {
        await datasetStore.insertRow(this.grid.dto.id);
      } catch {
        showError("Couldn't add a row.");
      }
      await this.grid.reload();
    });
  deleteRow = () =>
    this.structural(async () => {
      const grid = this.grid;
      const row = grid.gridInUse && !grid.selectedCol ? grid.rows[grid.active.r] : undefined;
      if (!row) return;
      try {
        await datasetStore.deleteRow(grid.dto.id, row.id);
        await grid.reload();
        const cellFormats = withoutRowFormats(grid.settings.cellFormats, row.id);
        if (Object.keys(cellFormats).length !== Object.keys(grid.settings.cellFormats).length)
          await grid.save({ cellFormats });
      } catch {
        showError("Couldn't delete the row.");
        await grid.reload();
      }
    });
  addColumn = () =>
    this.structural(async () => {
      const listing = this.grid.listing;
      const highest = listing && listing.columns.length > 0 ? Math.max(...listing.columns.map((c) => c.position)) : -1;
      try {
        await datasetStore.addColumn(this.grid.dto.id, `Column ${highest + 2}`, 'text', highest + 1);
        announce('Column added.');
      } catch {
        showError("Couldn't add a column.");
      }
      await this.grid.reload();
    });
  async deleteColumn(): Promise<void> {
    const grid = this.grid;
    if (grid.refuse()) return;
    const column = grid.selectedColumn;
    if (!column) return;
    if (grid.columns.length <= 1) return showError("Can't delete the last column. Add another column first.");
    await this.structural(async () => {
      try {
        await datasetStore.deleteColumn(grid.dto.id, column.col_key);
        grid.selectedCol = null;
        const key = column.col_key;
        const columnFormats = { ...grid.settings.columnFormats };
        delete columnFormats[key];
        const columnWidths = { ...grid.settings.columnWidths };
        delete columnWidths[key];
        const cellFormats = Object.fromEntries(
          Object.entries(grid.settings.cellFormats).filter(([k]) => k.slice(k.indexOf(':') + 1) !== key),
        );
        await grid.save({ columnFormats, columnWidths, cellFormats });
        announce('Column deleted.');
      } catch {
        showError("Couldn't delete the column.");
      }
      await grid.reload();
    });
  }

  // ── Renaming ──────────────────────────────────────────────────────────────────────────────
  startRename(column: DatasetColumn): void {
    if (!this.grid.editable || this.grid.refuse()) return;
    this.renaming = { colKey: column.col_key, text: column.name };
    void tick().then(() => {
      const input = this.grid.gridEl?.parentElement?.querySelector<HTMLInputElement>('input.rename-editor');
      input?.focus();
      input?.select();
    });
  }
  async commitRename(): Promise<void> {
    const r = this.renaming;
    if (!r) return;
    this.renaming = null;
    const column = this.grid.columns.find((c) => c.col_key === r.colKey);
    const name = r.text.trim();
    if (!column || name === '' || name === column.name) {
      await tick();
      this.grid.headerEl(r.colKey)?.focus();
      return;
    }
    await this.structural(async () => {
      try {
        await datasetStore.renameColumn(this.grid.dto.id, r.colKey, name);
        announce('Column renamed.');
      } catch {
        showError("Couldn't rename the column.");
      }
      await this.grid.reload();
    });
    await tick();
    this.grid.headerEl(r.colKey)?.focus();
  }
  async cancelRename(): Promise<void> {
    const r = this.renaming;
    this.renaming = null;
    await tick();
    if (r) this.grid.headerEl(r.colKey)?.focus();
  }

  // ── Headers: select, reorder, resize ──────────────────────────────────────────────────────
  onHeaderDown(event: PointerEvent, colKey: string): void {
    if (event.button !== 0 || this.renaming) return;
    this.press = { colKey, x: event.clientX, dragging: false, pointerId: event.pointerId };
    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
  }
  onHeaderMove = (event: PointerEvent): void => {
    const press = this.press;
    if (press && press.pointerId === event.pointerId && Math.abs(event.clientX - press.x) > 4) press.dragging = true;
  };
  onHeaderUp = (event: PointerEvent): void => {
    const p = this.press;
    this.press = null;
    if (!p || p.pointerId !== event.pointerId) return;
    if (!p.dragging) {
      this.grid.selectedCol = p.colKey;
      instanceSelection.select(this.grid.dto.id);
      return;
    }
    const under = document
      .elementsFromPoint(event.clientX, event.clientY)
      .find((e) => e instanceof HTMLElement && e.dataset.col !== undefined) as HTMLElement | undefined;
    const onto = under?.dataset.col;
    if (!onto || onto === p.colKey) return;
    const keys = this.grid.columns.map((c) => c.col_key);
    const from = keys.indexOf(p.colKey);
    const to = keys.indexOf(onto);
    if (from < 0 || to < 0) return;
    keys.splice(from, 1);
    keys.splice(to, 0, p.colKey);
    void this.grid.save({ columnOrder: keys });
  };

  onHandleDown(event: PointerEvent, colKey: string): void {
    if (event.button !== 0) return;
    event.stopPropagation();
    // Widths are in the page's own pixels: client pixels are divided by the page zoom.
    const zoom = pageZoomOf(event.currentTarget as HTMLElement);
    const header = this.grid.headerEl(colKey);
    const measured = header ? pageRect(header).width : 0;
    const start = this.grid.settings.columnWidths[colKey] ?? (measured ? Math.round(measured) : 120);
    this.resize = { colKey, x: event.clientX, zoom, start, live: start, pointerId: event.pointerId };
    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
  }
  onHandleMove = (event: PointerEvent): void => {
    const r = this.resize;
    if (!r || r.pointerId !== event.pointerId) return;
    const dx = (event.clientX - r.x) / r.zoom;
    if (Math.abs(dx) < 3) return;
    r.live = clampWidth(r.start + dx);
    this.grid.liveWidths = { ...this.grid.liveWidths, [r.colKey]: r.live };
  };
  onHandleUp = async (event: PointerEvent): Promise<void> => {
    const r = this.resize;
    this.resize = null;
    if (!r || r.pointerId !== event.pointerId) return;
    event.stopPropagation();
    if (r.live !== r.start)
      await this.grid.save({ columnWidths: { ...this.grid.settings.columnWidths, [r.colKey]: r.live } });
    const rest = { ...this.grid.liveWidths };
    delete rest[r.colKey];
    this.grid.liveWidths = rest;
  };
  fitColumn(colKey: string): void {
    const cells =
      this.grid.gridEl?.parentElement?.querySelectorAll<HTMLElement>(`[data-col="${CSS.escape(colKey)}"] .content`) ??
      [];
    let widest = 0;
    for (const cell of cells) widest = Math.max(widest, cell.scrollWidth);
    void this.grid.save({ columnWidths: { ...this.grid.settings.columnWidths, [colKey]: clampWidth(widest + 18) } });
  }
}
