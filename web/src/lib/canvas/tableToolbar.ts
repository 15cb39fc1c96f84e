// What a table view offers the formatting toolbar while its canvas is selected, and the state the
// toolbar's table groups are drawn from. It sits with the toolbar bridge, which holds the
// registration; the table's settings take their two view modes from here.
import type { NumberFormat } from '../format/numberFormat';

export type ViewMode = 'table' | 'list';
export type ListMode = 'cards' | 'detail';

export interface TableToolbarOps {
  sortAsc(): void;
  sortDesc(): void;
  clearSort(): void;
  setView(mode: ViewMode): void;
  setListMode(mode: ListMode): void;
  setFillWidth(on: boolean): void;
  setNumberFormat(format: NumberFormat): void;
  clearNumberFormat(): void;
  copyTable(): void;
  makeEditableCopy?(): void;
  addRow?(): void;
  deleteRow?(): void;
  addColumn?(): void;
  deleteColumn?(): void;
}

export interface TableProjection {
  selectedColKey: string | null;
  selectedColName: string | null;
  sortColKey: string | null;
  sortDescending: boolean;
  editable: boolean;
  viewMode: ViewMode;
  listMode: ListMode;
  fillCanvasWidth: boolean;
  selectedRow: boolean;
  numberFormatTarget: 'column' | 'cell' | null;
  numberFormat: NumberFormat | null;
}
