// One table canvas's grid as it is drawn: the listing loaded for the canvas's sort, the columns in
// their order and widths, what every body cell shows, the one active cell and the selected column,
// moving the focus through the cells, and a search hit's jump to its cell.
import { onDestroy, tick, untrack } from 'svelte';
import { parseSettings } from '../../lib/canvas/instance';
import type { InstanceDto } from '../../lib/ipc/commands.gen';
import { instanceRecords } from '../../lib/canvas/instanceRecords.svelte';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { hrefFromText } from '../../lib/links/safeLinkHref';
import { appSettings } from '../../lib/settings/appSettings.svelte';
import { showError } from '../../lib/status/notices.svelte';
import { cellEditQueue } from '../../lib/table/cellEditQueue.svelte';
import { cellJumpRequest } from '../../lib/table/cellJump.svelte';
import { datasetStore } from '../../lib/table/datasetStore.svelte';
import type { DatasetColumn } from '../../lib/ipc/commands.gen';
import { formatDateText, isAnswerToken, isSubmittedName, type DateDisplay } from '../../lib/table/formTargetDisplay';
import type { GridCell, GridRow } from '../../lib/table/gridCells';
import { cellDisplayText } from '../../lib/table/numberFormat';
import type { NumberFormat } from '../../lib/format/numberFormat';
import {
  cellKey,
  displayColumns,
  parseCells,
  parseTableSettings,
  writeTableSettings,
  type TableViewSettings,
} from '../../lib/table/tableSettings';
import { readPageSettings } from '../../lib/tree/pageSettings';
import { isTabKey } from '../../lib/tabKey';

/** A cell of the grid by its row and column. */
type Cell = { r: number; c: number };

/** A move from a cell as the keys make it: Tab, Shift+Tab, Return. */
export type CellStep = 'next' | 'previous' | 'down';

/** The step a key makes from a cell, as in a spreadsheet; null for any other key or a modifier held. */
export function cellStep(event: KeyboardEvent): CellStep | null {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  if (isTabKey(event)) return event.shiftKey ? 'previous' : 'next';
  if (event.key === 'Enter' && !event.shiftKey) return 'down';
  return null;
}

const FORM_TARGET_REFUSAL = "This table collects form submissions and can't be edited here.";

export class TableGrid {
  readonly editable = $derived.by(() => this.props.dto.kind === 'spreadsheet');
  readonly settings = $derived.by(() => parseTableSettings(this.props.dto.settings));
  readonly formTarget = $derived.by(() => {
    const t = parseSettings(this.props.dto.settings).formTarget;
    return this.editable && t !== null && typeof t === 'object' && !Array.isArray(t);
  });
  readonly pageForm = $derived(readPageSettings(appSettings.pageSettings));
  readonly canEdit = $derived(this.editable && !this.formTarget);
  readonly listing = $derived.by(() => datasetStore.datasetForInstance(this.props.dto.id));
  readonly loaded = $derived.by(() => datasetStore.isLoaded(this.props.dto.id));
  readonly columns = $derived.by(() => {
    const shown = displayColumns(this.listing?.columns ?? [], this.settings.columnOrder);
    return this.formTarget && this.pageForm.hideSubmittedColumn ? shown.filter((c) => !isSubmittedName(c.name)) : shown;
  });
  readonly rows = $derived((this.listing?.rows ?? []).map((r) => ({ id: r.id, cells: parseCells(r.cells) })));
  readonly dateDisplay = $derived<DateDisplay>(
    this.formTarget ? ((this.pageForm.dateDisplayFormat as DateDisplay | null) ?? 'iso') : 'iso',
  );

  // Grid rows: a data table's row 0 is its header row; an editable table's headers are outside the grid.
  readonly headerRow = $derived(this.editable ? 0 : 1);
  readonly gridRows = $derived(this.rows.length + this.headerRow);
  active = $state({ r: 0, c: 0 });
  selectedCol = $state<string | null>(null);
  gridInUse = $state(false);
  liveWidths = $state<Record<string, number>>({});
  gridEl = $state<HTMLTableElement | null>(null);
  frameEl: HTMLElement | null = null;
  // Where the typing of the row in hand began, and the cell that Tab or Shift+Tab last moved to
  // from there: Return from that cell goes to the next row in the column the row began in. Any
  // other move of the active cell ends it.
  private rowRun: { start: Cell; at: Cell } | null = null;
  private highlight = $state<{ rowId: string; colKey: string } | null>(null);
  private highlightTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly sortKey = $derived(
    this.settings.sort ? `${this.settings.sort.colKey}\u0000${this.settings.sort.descending}` : '',
  );

  readonly columnStyles = $derived(this.columns.map((c) => this.widthStyle(c.col_key)));
  // What every body cell shows, worked out in one pass over the listing.
  readonly bodyRows = $derived(
    this.rows.map((row, i): GridRow => ({
      id: row.id,
      r: i + this.headerRow,
      cells: this.columns.map((column): GridCell => {
        const value = row.cells[column.col_key];
        const answer = this.formTarget && isAnswerToken(value);
        return {
          key: column.col_key,
          value,
          text: answer ? '' : this.shownText(value, row.id, column),
          href: this.linkOf(value),
          answer,
        };
      }),
    })),
  );
  readonly selectedColumn = $derived(this.columns.find((c) => c.col_key === this.selectedCol) ?? null);
  readonly activeRow = $derived(this.rows[this.active.r - this.headerRow] ?? null);
  readonly activeColumn = $derived(this.columns[this.active.c] ?? null);

  constructor(private readonly props: { readonly dto: InstanceDto }) {
    // The active cell stays inside the grid whenever the table changes.
    $effect(() => {
      const maxR = Math.max(0, this.gridRows - 1);
      const maxC = Math.max(0, this.columns.length - 1);
      untrack(() => {
        if (this.active.r > maxR || this.active.c > maxC)
          this.active = { r: Math.min(this.active.r, maxR), c: Math.min(this.active.c, maxC) };
      });
    });
    $effect(() => {
      const id = this.props.dto.id;
      void this.sortKey;
      const sort = untrack(() => this.settings.sort);
      untrack(() => void this.load(id, sort));
    });
    // The body cell that takes part in the Tab sequence is set here rather than in every cell's
    // template, so that a move of the active cell touches two cells instead of the whole grid.
    let tabbedCell: HTMLElement | null = null;
    $effect(() => {
      const { r, c } = this.active;
      void this.bodyRows;
      const cell = this.bodyCell(r, c);
      if (tabbedCell && tabbedCell !== cell) tabbedCell.tabIndex = -1;
      if (cell) cell.tabIndex = 0;
      tabbedCell = cell;
    });
    $effect(() => {
      const { r, c } = this.active;
      if (this.rowRun && (this.rowRun.at.r !== r || this.rowRun.at.c !== c)) this.rowRun = null;
    });
    this.followCellJumps();
  }

  get dto(): InstanceDto {
    return this.props.dto;
  }

  // ── Loading and settings ──────────────────────────────────────────────────────────────────
  private async load(id: string, sort: TableViewSettings['sort']): Promise<void> {
    if (this.editable) {
      await cellEditQueue.flushThen(() => datasetStore.loadDataset(id, sort));
      return;
    }
    const before = datasetStore.lastError;
    await datasetStore.loadDataset(id, sort);
    if (datasetStore.lastError !== null && datasetStore.lastError !== before)
      showError("Couldn't update the data table.");
  }
  reload = () => datasetStore.loadDataset(this.props.dto.id);

  save(change: Partial<TableViewSettings>): Promise<boolean> {
    return instanceRecords.writeSettings(this.props.dto.id, (text) => writeTableSettings(text, change));
  }

  /** True (and says why) when the table collects form answers and so takes no edit here. */
  refuse(): boolean {
    if (!this.formTarget) return false;
    showError(FORM_TARGET_REFUSAL);
    return true;
  }

  // ── What the cells show ───────────────────────────────────────────────────────────────────
  private formatOf(rowId: string, colKey: string): NumberFormat | null {
    if (this.editable) {
      const own = this.settings.cellFormats[cellKey(rowId, colKey)];
      if (own) return own;
    }
    return this.settings.columnFormats[colKey] ?? null;
  }
  private shownText(value: unknown, rowId: string, column: DatasetColumn): string {
    if (
      this.dateDisplay !== 'iso' &&
      typeof value === 'string' &&
      (column.type_hint === 'date' || isSubmittedName(column.name))
    ) {
      return formatDateText(value, this.dateDisplay);
    }
    return cellDisplayText(value, this.formatOf(rowId, column.col_key));
  }
  // A cell is a link when its trimmed text reads as one in plain text; the cheap look comes before
  // the full link check, so the many cells that are plainly not links cost next to nothing.
  linkOf(value: unknown): string | null {
    return typeof value === 'string' ? hrefFromText(value.trim()) : null;
  }
  private widthStyle(colKey: string): string {
    const w = this.liveWidths[colKey] ?? this.settings.columnWidths[colKey];
    return w !== undefined ? `width:${w}px;min-width:${w}px;max-width:${w}px` : 'max-width:240px';
  }

  // ── Focus ─────────────────────────────────────────────────────────────────────────────────
  // The body cell at (r, c), found by the rows' order first: a selector match walks the grid's
  // thousands of cells up to the one it finds, on every move of the active cell.
  bodyCell(r: number, c: number): HTMLElement | null {
    const cell = this.gridEl?.tBodies[0]?.rows[r - this.headerRow]?.cells[c];
    if (cell && cell.getAttribute('data-r') === String(r) && cell.getAttribute('data-c') === String(c)) return cell;
    return this.gridEl?.querySelector<HTMLElement>(`td[data-r="${r}"][data-c="${c}"]`) ?? null;
  }
  cellEl(r: number, c: number): HTMLElement | null {
    if (r >= this.headerRow) return this.bodyCell(r, c);
    return this.gridEl?.querySelector<HTMLElement>(`[data-r="${r}"][data-c="${c}"]`) ?? null;
  }
  /** The body cell that shows (or edits) the given row's column. */
  cellOfRow(rowId: string, colKey: string): HTMLElement | null {
    return (
      this.gridEl?.querySelector<HTMLElement>(
        `td[data-row-id="${CSS.escape(rowId)}"][data-col="${CSS.escape(colKey)}"]`,
      ) ?? null
    );
  }
  headerEl(colKey: string): HTMLElement | null {
    return this.gridEl?.parentElement?.querySelector<HTMLElement>(`th[data-col="${CSS.escape(colKey)}"]`) ?? null;
  }
  async focusActive(): Promise<void> {
    await tick();
    this.gridInUse = true;
    this.cellEl(this.active.r, this.active.c)?.focus();
  }
  /** Focuses the active cell now when it is drawn already (else once the grid has been drawn). */
  focusActiveNow(): void {
    const cell = this.cellEl(this.active.r, this.active.c);
    if (!cell) return void this.focusActive();
    this.gridInUse = true;
    cell.focus();
  }
  /** The grid position of a row's column, when both are shown. */
  cellAt(rowId: string, colKey: string): { r: number; c: number } | null {
    const r = this.rows.findIndex((row) => row.id === rowId);
    const c = this.columns.findIndex((col) => col.col_key === colKey);
    return r < 0 || c < 0 ? null : { r: r + this.headerRow, c };
  }
  /**
   * The cell one step from (r, c), as in a spreadsheet: along the row, over its end to the next
   * row's first cell and back over its start to the row before's last cell; down to the next row,
   * in the column where the row's typing began when Tab or Shift+Tab moved along it to (r, c), else
   * in the same column. Null past the grid's first or last cell, or below its last row.
   */
  stepFrom(from: Cell, step: CellStep): Cell | null {
    const { r, c } = from;
    const run = this.rowRun;
    const start = run && run.at.r === r && run.at.c === c ? run.start : from;
    const to = this.neighbour(from, step, start.c);
    if (to) this.rowRun = step === 'down' ? null : { start: to.r === r ? start : to, at: to };
    return to;
  }
  private neighbour({ r, c }: Cell, step: CellStep, rowStartColumn: number): Cell | null {
    const last = this.columns.length - 1;
    if (step === 'down') return r + 1 < this.gridRows ? { r: r + 1, c: rowStartColumn } : null;
    if (step === 'next') {
      if (c < last) return { r, c: c + 1 };
      return r + 1 < this.gridRows ? { r: r + 1, c: 0 } : null;
    }
    if (c > 0) return { r, c: c - 1 };
    return r > this.headerRow ? { r: r - 1, c: last } : null;
  }
  moveTo(r: number, c: number): void {
    this.active = {
      r: Math.max(0, Math.min(this.gridRows - 1, r)),
      c: Math.max(0, Math.min(this.columns.length - 1, c)),
    };
    void this.focusActive();
  }

  // ── Cell jumps ────────────────────────────────────────────────────────────────────────────
  private followCellJumps(): void {
    let handledNonce = 0;
    $effect(() => {
      const request = cellJumpRequest.request;
      const datasetId = this.listing?.dataset.id;
      if (!request || !datasetId || request.datasetId !== datasetId || request.nonce === handledNonce) return;
      untrack(() => {
        handledNonce = request.nonce;
        cellJumpRequest.takeCellJump();
        instanceSelection.select(this.props.dto.id);
        const r = this.rows.findIndex((row) => row.id === request.rowId);
        const c = this.columns.findIndex((col) => col.col_key === request.column);
        if (r < 0 || c < 0) return showError("That match is in a row or column that isn't shown.");
        this.active = { r: r + this.headerRow, c };
        void this.focusActive().then(() =>
          this.cellEl(this.active.r, this.active.c)?.scrollIntoView({ block: 'center', inline: 'center' }),
        );
        this.highlight = { rowId: request.rowId, colKey: request.column };
        clearTimeout(this.highlightTimer);
        this.highlightTimer = setTimeout(() => (this.highlight = null), 2000);
      });
    });
    onDestroy(() => clearTimeout(this.highlightTimer));
    // Like the tab stop, the jumped cell's mark is set on the one cell rather than read by every cell.
    let jumpedCell: HTMLElement | null = null;
    $effect(() => {
      void this.bodyRows;
      const h = this.highlight;
      const cell = h ? this.cellOfRow(h.rowId, h.colKey) : null;
      if (jumpedCell && jumpedCell !== cell) jumpedCell.classList.remove('jumped');
      cell?.classList.add('jumped');
      jumpedCell = cell;
    });
  }
}
