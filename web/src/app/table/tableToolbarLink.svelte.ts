// What a table canvas gives the formatting toolbar while it is selected: the state the toolbar's
// table groups are drawn from, and the operations behind their buttons (sort, view, number formats,
// copy, and the row and column edits or the copy to an editable table).
import { onDestroy, untrack } from 'svelte';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { pageView } from '../../lib/canvas/pageView.svelte';
import type { TableProjection, TableToolbarOps } from '../../lib/canvas/tableToolbar';
import { appSettings } from '../../lib/settings/appSettings.svelte';
import { announce } from '../../lib/status/announcer.svelte';
import { showError } from '../../lib/status/notices.svelte';
import { tableAsTsv } from '../../lib/table/cellValues';
import { sameFormat } from '../../lib/table/numberFormat';
import type { NumberFormat } from '../../lib/format/numberFormat';
import { cellKey } from '../../lib/table/tableSettings';
import type { TableCellEditing } from './tableCellEditing.svelte';
import type { TableColumns } from './tableColumns.svelte';
import { copyText } from './tableCopy';
import type { TableGrid } from './tableGrid.svelte';

export class TableToolbarLink {
  private readonly owner = `table-${Math.random().toString(36).slice(2)}`;
  private readonly formatTarget = $derived.by((): 'column' | 'cell' | null =>
    this.grid.selectedColumn
      ? 'column'
      : this.grid.editable && this.grid.gridInUse && this.grid.activeRow && this.grid.activeColumn
        ? 'cell'
        : null,
  );
  private readonly projection = $derived.by((): TableProjection => {
    const { settings, selectedColumn, activeRow, activeColumn } = this.grid;
    const target = this.formatTarget;
    return {
      selectedColKey: selectedColumn?.col_key ?? null,
      selectedColName: selectedColumn?.name ?? null,
      sortColKey: settings.sort?.colKey ?? null,
      sortDescending: settings.sort?.descending ?? false,
      editable: this.grid.canEdit,
      viewMode: settings.viewMode,
      listMode: settings.listMode,
      fillCanvasWidth: settings.fillCanvasWidth,
      selectedRow: this.grid.editable && this.grid.gridInUse && activeRow !== null,
      numberFormatTarget: target,
      numberFormat:
        target === 'column'
          ? (settings.columnFormats[selectedColumn!.col_key] ?? null)
          : target === 'cell'
            ? (settings.cellFormats[cellKey(activeRow!.id, activeColumn!.col_key)] ?? null)
            : null,
    };
  });
  private readonly ops: TableToolbarOps = {
    sortAsc: () => this.sort(false),
    sortDesc: () => this.sort(true),
    clearSort: () => this.sort(null),
    setView: (viewMode) => void this.grid.save({ viewMode }),
    setListMode: (listMode) => void this.grid.save({ listMode }),
    setFillWidth: (fillCanvasWidth) => void this.grid.save({ fillCanvasWidth }),
    setNumberFormat: (f) => void this.setNumberFormat(f),
    clearNumberFormat: () => void this.clearNumberFormat(),
    copyTable: () => this.copyTable(),
  };
  private readonly selected = $derived.by(() => instanceSelection.isSelected(this.grid.dto.id));

  constructor(
    private readonly grid: TableGrid,
    private readonly cells: TableCellEditing,
    columns: TableColumns,
    makeEditableCopy: () => ((dto: InstanceDto) => void) | undefined,
  ) {
    // The row and column edits exist on editable tables only; the copy to an editable table on data tables only.
    $effect(() => {
      if (this.grid.editable) {
        this.ops.addRow = () => void columns.addRow();
        this.ops.deleteRow = () => void columns.deleteRow();
        this.ops.addColumn = () => void columns.addColumn();
        this.ops.deleteColumn = () => void columns.deleteColumn();
      } else this.ops.makeEditableCopy = () => makeEditableCopy()?.(this.grid.dto);
    });
    $effect(() => {
      if (!this.selected) return;
      untrack(() => this.register());
      return () => pageView.toolbar.clear(this.owner);
    });
    $effect(() => {
      const now = this.projection;
      untrack(() => pageView.toolbar.updateTable(this.owner, now));
    });
    onDestroy(() => pageView.toolbar.clear(this.owner));
  }

  /** Hands the toolbar to this table when its canvas is selected. */
  register(): void {
    if (instanceSelection.isSelected(this.grid.dto.id))
      pageView.toolbar.registerTable(
        this.owner,
        this.ops,
        untrack(() => this.projection),
      );
  }

  private sort(descending: boolean | null): void {
    const column = this.grid.selectedColumn;
    if (descending !== null && !column) return;
    if (this.grid.editable) {
      if (this.cells.editing) this.cells.commitEditor(false);
      this.grid.active = { r: 0, c: 0 };
    }
    void this.grid.save({ sort: descending === null ? null : { colKey: column!.col_key, descending } });
  }
  private async setNumberFormat(format: NumberFormat): Promise<void> {
    const { settings, selectedColumn, activeRow, activeColumn } = this.grid;
    let ok = true;
    if (selectedColumn)
      ok = await this.grid.save({ columnFormats: { ...settings.columnFormats, [selectedColumn.col_key]: format } });
    else if (this.formatTarget === 'cell')
      ok = await this.grid.save({
        cellFormats: { ...settings.cellFormats, [cellKey(activeRow!.id, activeColumn!.col_key)]: format },
      });
    if (!ok) showError("Couldn't apply the number format.");
  }
  private async clearNumberFormat(): Promise<void> {
    const { settings, selectedColumn, activeRow, activeColumn } = this.grid;
    let ok = true;
    if (selectedColumn) {
      const key = selectedColumn.col_key;
      const removed = settings.columnFormats[key];
      const columnFormats = { ...settings.columnFormats };
      delete columnFormats[key];
      let cellFormats = settings.cellFormats;
      const clearsCells = !this.grid.editable || appSettings.bundle?.column_clear_clears_matching_cells !== false;
      if (removed && clearsCells) {
        cellFormats = Object.fromEntries(
          Object.entries(cellFormats).filter(
            ([k, f]) => !(k.slice(k.indexOf(':') + 1) === key && sameFormat(f, removed)),
          ),
        );
      }
      ok = await this.grid.save({ columnFormats, cellFormats });
    } else if (this.formatTarget === 'cell') {
      const cellFormats = { ...settings.cellFormats };
      delete cellFormats[cellKey(activeRow!.id, activeColumn!.col_key)];
      ok = await this.grid.save({ cellFormats });
    }
    if (!ok) showError("Couldn't apply the number format.");
  }

  private copyTable(): void {
    const { listing, columns, rows, editable } = this.grid;
    if (!listing) return showError('Nothing to copy yet.');
    const text = tableAsTsv(
      columns.map((c) => c.name),
      rows.map((r) => columns.map((c) => r.cells[c.col_key])),
    );
    if (!copyText(text)) return showError(editable ? "Couldn't copy the table." : "Couldn't copy the data table.");
    const n = rows.length;
    const total = listing.dataset.row_count;
    announce(total > n ? `Copied first ${n} of ${total} rows.` : `Copied ${n} ${n === 1 ? 'row' : 'rows'}.`);
  }
}
