// The presentation a table canvas keeps in its instance settings: view mode, sort, column order and
// widths, number formats. Every key is read by itself with its own fallback; a write keeps every key
// the table does not own (the form target marker, the frame keys) and then writes all nine.
import { parseSettings } from '../canvas/instance';
import type { ListMode, ViewMode } from '../canvas/tableToolbar';
import { normaliseNumberFormat } from './numberFormat';
import type { NumberFormat } from '../format/numberFormat';

export interface TableViewSettings {
  viewMode: ViewMode;
  listMode: ListMode;
  sort: { colKey: string; descending: boolean } | null;
  columnOrder: string[];
  hidden: boolean;
  columnFormats: Record<string, NumberFormat>;
  cellFormats: Record<string, NumberFormat>;
  columnWidths: Record<string, number>;
  fillCanvasWidth: boolean;
}

export const TABLE_KEYS = [
  'viewMode',
  'listMode',
  'sort',
  'columnOrder',
  'hidden',
  'columnFormats',
  'cellFormats',
  'columnWidths',
  'fillCanvasWidth',
] as const;

export const MIN_COLUMN_WIDTH = 48;
export const MAX_COLUMN_WIDTH = 1200;

export const clampWidth = (w: number): number => Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.round(w)));

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

function formats(value: unknown): Record<string, NumberFormat> {
  const out: Record<string, NumberFormat> = {};
  if (!isObject(value)) return out;
  for (const [key, raw] of Object.entries(value)) {
    const format = normaliseNumberFormat(raw);
    if (format) out[key] = format;
  }
  return out;
}

export function readTableSettings(object: Record<string, unknown>): TableViewSettings {
  const sort = object.sort;
  const widths: Record<string, number> = {};
  if (isObject(object.columnWidths)) {
    for (const [key, w] of Object.entries(object.columnWidths)) {
      if (typeof w === 'number' && Number.isFinite(w)) widths[key] = clampWidth(w);
    }
  }
  return {
    viewMode: object.viewMode === 'list' ? 'list' : 'table',
    listMode: object.listMode === 'detail' ? 'detail' : 'cards',
    sort:
      isObject(sort) && typeof sort.colKey === 'string' && sort.colKey !== '' && typeof sort.descending === 'boolean'
        ? { colKey: sort.colKey, descending: sort.descending }
        : null,
    columnOrder: Array.isArray(object.columnOrder)
      ? object.columnOrder.filter((k): k is string => typeof k === 'string')
      : [],
    hidden: object.hidden === true,
    columnFormats: formats(object.columnFormats),
    cellFormats: formats(object.cellFormats),
    columnWidths: widths,
    fillCanvasWidth: object.fillCanvasWidth === true,
  };
}

export function parseTableSettings(text: string | null | undefined): TableViewSettings {
  return readTableSettings(parseSettings(text));
}

/** The new settings text: the keys the table does not own as they were, then the nine table keys. */
export function writeTableSettings(text: string | null | undefined, change: Partial<TableViewSettings>): string {
  const object = parseSettings(text);
  const table = { ...readTableSettings(object), ...change };
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(object)) {
    if (!(TABLE_KEYS as readonly string[]).includes(key)) out[key] = value;
  }
  for (const key of TABLE_KEYS) out[key] = table[key];
  return JSON.stringify(out);
}

/** A cell key is the row id, a colon and the column key. */
export const cellKey = (rowId: string, colKey: string): string => `${rowId}:${colKey}`;

/** The listing's columns in display order: those named by the stored order first, then the rest. */
export function displayColumns<C extends { col_key: string }>(columns: readonly C[], order: readonly string[]): C[] {
  const byKey = new Map(columns.map((c) => [c.col_key, c]));
  const out: C[] = [];
  const seen = new Set<string>();
  for (const key of order) {
    const column = byKey.get(key);
    if (column && !seen.has(key)) {
      seen.add(key);
      out.push(column);
    }
  }
  for (const column of columns) if (!seen.has(column.col_key)) out.push(column);
  return out;
}

/** A row's cells; a text that is not a JSON object gives an empty row. */
export function parseCells(text: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

/** The cell formats left after a row is deleted: every format of the other rows stays. */
export function withoutRowFormats(formats: Record<string, NumberFormat>, rowId: string): Record<string, NumberFormat> {
  const prefix = rowId + ':';
  return Object.fromEntries(Object.entries(formats).filter(([key]) => !key.startsWith(prefix)));
}
