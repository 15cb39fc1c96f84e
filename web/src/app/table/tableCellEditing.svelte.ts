// The body cells of a table canvas and what is done in them: the cells written row by row with
// their answer thumbnails, the cell editor that stands in a cell's place, the keys and clicks of
// the grid and of the canvas, and the edits of one cell (commit, cancel, clear) on the edit queue.
import { mount, onDestroy, onMount, tick, unmount, untrack } from 'svelte';
import type { Attachment } from 'svelte/attachments';
import { instanceSelection } from '../../lib/canvas/instanceSelection.svelte';
import { registerComponentFlush } from '../../lib/flush/registry';
import { isOpenModifier, openLink } from '../../lib/links/openLink';
import { announce } from '../../lib/status/announcer.svelte';
import { showError } from '../../lib/status/notices.svelte';
import { cellEditQueue } from '../../lib/table/cellEditQueue.svelte';
import { committedValue } from '../../lib/table/cellValues';
import { showCellText, syncRowCells, type GridCell, type GridRow } from '../../lib/table/gridCells';
import { rawCellText } from '../../lib/table/numberFormat';
import AnswerThumb from './AnswerThumb.svelte';
import { copyText } from './tableCopy';
import { cellStep, type CellStep, type TableGrid } from './tableGrid.svelte';

const READ_ONLY_TYPING = 'This is a read-only Data Table. Use “Make Editable” to edit cells.';
const printable = (e: KeyboardEvent) => e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;

export class TableCellEditing {
  editing = $state<{ rowId: string; colKey: string; text: string } | null>(null);
  /** Drops the column name being edited (set by the column edits, which own it). */
  onFlush: () => void = () => {};
  // `syncRowCells` writes the cells of each row (see there why); the open cell editor and the
  // answer thumbnails are put into their cells here.
  private editor: { td: HTMLElement; input: HTMLInputElement } | null = null;
  private pendingReplace = false;
  private readonly thumbs = new Map<HTMLElement, { token: string; component: ReturnType<typeof mount> }>();

  constructor(private readonly grid: TableGrid) {
    onDestroy(() => {
      for (const td of [...this.thumbs.keys()]) this.dropThumb(td);
    });
    // The editor stands in its cell's place while a cell is edited.
    $effect(() => {
      const editing = this.editing;
      const target = editing && { rowId: editing.rowId, colKey: editing.colKey };
      void this.grid.bodyRows;
      untrack(() => {
        const td = target ? this.grid.cellOfRow(target.rowId, target.colKey) : null;
        if (this.editor?.td === td) return;
        this.closeEditorElement();
        if (td && target && this.editing)
          this.openEditorElement(
            td,
            this.editing.text,
            this.grid.columns.find((c) => c.col_key === target.colKey)?.name ?? '',
          );
      });
    });
    onMount(() => {
      if (!this.grid.editable) return;
      const off = registerComponentFlush(this.grid.dto.id, () => {
        this.onFlush();
        if (this.editing) {
          this.commitEditor(false);
          return cellEditQueue.flushAll();
        }
        return true;
      });
      return () => {
        off();
        void cellEditQueue.flushAll();
      };
    });
  }

  // ── Body cells ────────────────────────────────────────────────────────────────────────────
  private fillCell(td: HTMLElement, cell: GridCell): void {
    if (this.editor?.td === td) return;
    if (!cell.answer) {
      this.dropThumb(td);
      showCellText(td, cell.text);
      return;
    }
    const token = cell.value as string;
    if (this.thumbs.get(td)?.token === token) return;
    this.dropThumb(td);
    td.replaceChildren();
    this.thumbs.set(td, { token, component: mount(AnswerThumb, { target: td, props: { token } }) });
  }
  private dropThumb(td: HTMLElement): void {
    const thumb = this.thumbs.get(td);
    if (!thumb) return;
    this.thumbs.delete(td);
    void unmount(thumb.component);
  }
  rowCells =
    (row: GridRow): Attachment<HTMLTableRowElement> =>
    (tr) => {
      const styles = this.grid.columnStyles;
      untrack(() => syncRowCells(tr, row, styles, (td, cell) => this.fillCell(td, cell)));
      // A row that has left the page takes its thumbnails with it.
      return () =>
        queueMicrotask(() => {
          if (!tr.isConnected) for (const td of tr.cells) this.dropThumb(td);
        });
    };

  private readonly onEditorBlur = () => this.commitEditor();
  private openEditorElement(td: HTMLElement, text: string, label: string): void {
    this.dropThumb(td);
    const input = document.createElement('input');
    input.className = 'cell-editor';
    input.setAttribute('aria-label', label);
    input.value = text;
    input.addEventListener('input', () => {
      if (this.editing) this.editing.text = input.value;
    });
    input.addEventListener('keydown', (event) => this.onEditorKeydown(event));
    input.addEventListener('blur', this.onEditorBlur);
    td.replaceChildren(input);
    this.editor = { td, input };
  }
  /** Puts the cell's own content back in place of the editor (the editor has committed or cancelled by then). */
  private closeEditorElement(): void {
    const open = this.editor;
    if (!open) return;
    this.editor = null;
    open.input.removeEventListener('blur', this.onEditorBlur);
    const cell = this.grid.bodyRows[Number(open.td.dataset.r) - this.grid.headerRow]?.cells[Number(open.td.dataset.c)];
    if (cell) this.fillCell(open.td, cell);
    else open.td.replaceChildren();
  }

  // ── Editing cells ─────────────────────────────────────────────────────────────────────────
  startEdit(rowId: string, colKey: string, typed: string | null): void {
    if (this.grid.refuse()) return;
    instanceSelection.select(this.grid.dto.id);
    const row = this.grid.rows.find((r) => r.id === rowId);
    const text = typed ?? rawCellText(row?.cells[colKey]);
    this.editing = { rowId, colKey, text };
    // Until the editor is focused, a typed key replaces the opened value as it would in the input.
    this.pendingReplace = typed === null;
    void tick().then(() => {
      const input = this.editor?.input;
      if (!input) return;
      const typedMeanwhile = this.editing !== null && this.editing.text !== text;
      if (typedMeanwhile) input.value = this.editing!.text;
      input.focus();
      if (typed === null && !typedMeanwhile) input.select();
      else input.setSelectionRange(input.value.length, input.value.length);
    });
  }
  /**
   * Puts the editor's value into the queue; with `flush` also sends it and reloads. `move` is where
   * the focus goes from the edited cell (Tab, Shift+Tab, Return); it goes there at once, before
   * the editor closes, so that the next key typed lands in that cell and never in the one just left.
   */
  commitEditor(flush = true, move: CellStep | null = null): void {
    const e = this.editing;
    if (!e) return;
    this.editing = null;
    cellEditQueue.editCell(this.grid.dto.id, e.rowId, e.colKey, JSON.stringify(committedValue(e.text)));
    if (!flush) return;
    if (move) {
      const at = this.grid.cellAt(e.rowId, e.colKey) ?? this.grid.active;
      this.grid.active = this.grid.stepFrom(at, move) ?? at;
      this.grid.focusActiveNow();
    } else void this.grid.focusActive();
    void this.afterCellChange("Couldn't save the cell.");
  }
  private async afterCellChange(failure: string): Promise<void> {
    await cellEditQueue.flushThen(async () => {
      const failed = cellEditQueue.lastError !== null;
      await this.grid.reload();
      if (failed) showError(failure);
    });
  }
  private cancelEditor(): void {
    const e = this.editing;
    if (!e) return;
    this.editing = null;
    cellEditQueue.cancelCell(this.grid.dto.id, e.rowId, e.colKey);
    void this.grid.focusActive();
  }
  // As in a spreadsheet: Return stores and goes down, Tab and Shift+Tab store and go along the row.
  private onEditorKeydown(event: KeyboardEvent): void {
    event.stopPropagation();
    if (event.isComposing) return;
    const step = cellStep(event);
    if (step) {
      event.preventDefault();
      this.commitEditor(true, step);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      this.commitEditor();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      this.cancelEditor();
    }
  }
  private async clearCell(rowId: string, colKey: string): Promise<void> {
    if (this.grid.refuse()) return;
    cellEditQueue.editCell(this.grid.dto.id, rowId, colKey, '""');
    await this.afterCellChange("Couldn't clear the cell.");
  }

  // ── Keys and clicks ───────────────────────────────────────────────────────────────────────
  private sayReadOnly(): void {
    announce(READ_ONLY_TYPING);
    showError(READ_ONLY_TYPING, 'table-read-only');
  }

  /**
   * A key that reaches the grid while the cell editor is opening (a double-click, F2 or a typed
   * character, and the editor not focused yet) belongs to the editor: a character is added to its
   * text in order, and the focus moves there, so nothing typed during the opening is lost.
   */
  private keyForOpeningEditor(event: KeyboardEvent): void {
    const e = this.editing;
    if (!e || this.editor?.input === document.activeElement || event.isComposing) return;
    const step = cellStep(event);
    if (step) {
      // Typed faster than the editor opened: what was typed is stored, and the key moves on from it.
      event.preventDefault();
      event.stopPropagation();
      return this.commitEditor(true, step);
    }
    if (!printable(event)) return;
    event.preventDefault();
    event.stopPropagation();
    const input = this.editor?.input;
    if (input) {
      // An editor opened on a whole selected value is replaced by the first key, as in the input.
      const start = input.selectionStart ?? input.value.length;
      const end = input.selectionEnd ?? input.value.length;
      input.setRangeText(event.key, start, end, 'end');
      e.text = input.value;
      input.focus();
    } else {
      e.text = this.pendingReplace ? event.key : e.text + event.key;
    }
    this.pendingReplace = false;
  }

  onCellKeydown(event: KeyboardEvent, r: number, c: number): void {
    if (this.editing) return this.keyForOpeningEditor(event);
    const grid = this.grid;
    const stop = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    const row = grid.rows[r - grid.headerRow];
    const column = grid.columns[c];
    const step = cellStep(event);
    if (step === 'next' || step === 'previous') {
      // An editable grid is walked along its rows as a spreadsheet is; past its first or last
      // cell the Tab key leaves it as the browser would.
      const next = grid.editable ? grid.stepFrom({ r, c }, step) : null;
      if (!next) return;
      stop();
      return grid.moveTo(next.r, next.c);
    }
    switch (event.key) {
      case 'ArrowUp':
        stop();
        return grid.moveTo(r - 1, c);
      case 'ArrowDown':
        stop();
        return grid.moveTo(r + 1, c);
      case 'ArrowLeft':
        stop();
        return grid.moveTo(r, c - 1);
      case 'ArrowRight':
        stop();
        return grid.moveTo(r, c + 1);
      case 'Home':
        stop();
        return grid.moveTo(r, 0);
      case 'End':
        stop();
        return grid.moveTo(r, grid.columns.length - 1);
      case 'Escape':
        stop();
        grid.gridInUse = false;
        grid.frameEl?.focus({ preventScroll: true });
        return;
    }
    if (!grid.editable && r === 0 && (event.key === 'Enter' || event.key === ' ') && column) {
      stop();
      grid.selectedCol = column.col_key;
      return;
    }
    if (event.key === 'Enter' && isOpenModifier(event) && row && column) {
      stop();
      const href = grid.linkOf(row.cells[column.col_key]);
      if (href) void openLink(href);
      return;
    }
    if (!grid.editable && !grid.formTarget && printable(event) && row && column) {
      // Typing into a read-only table would otherwise do nothing at all: say why, and which action helps.
      stop();
      this.sayReadOnly();
      return;
    }
    if (!grid.editable || !row || !column) return;
    if ((event.key === 'c' || event.key === 'C') && (event.ctrlKey || event.metaKey) && !event.altKey) {
      stop();
      if (copyText(rawCellText(row.cells[column.col_key]))) announce('Copied cell.');
      else showError("Couldn't copy the cell.");
      return;
    }
    if (event.key === 'Enter' || event.key === 'F2') {
      stop();
      return this.startEdit(row.id, column.col_key, null);
    }
    if (event.key === 'Delete' || event.key === 'Backspace') {
      stop();
      return void this.clearCell(row.id, column.col_key);
    }
    if (printable(event)) {
      stop();
      this.startEdit(row.id, column.col_key, event.key);
    }
  }

  // Keys on the canvas itself reach the grid: Enter, F2 and Space enter it; a character starts editing.
  onFrameKeyCapture(event: KeyboardEvent): void {
    const grid = this.grid;
    if (event.target !== grid.frameEl || grid.settings.viewMode !== 'table' || event.isComposing) return;
    if (this.editing) return this.keyForOpeningEditor(event);
    const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
    if (plain && (event.key === 'Enter' || event.key === 'F2' || event.key === ' ')) {
      event.preventDefault();
      event.stopPropagation();
      if (!grid.editable && grid.active.r === 0 && grid.active.c === 0 && grid.rows.length > 0)
        grid.active = { r: 1, c: 0 };
      void grid.focusActive();
      return;
    }
    if (!grid.editable && !grid.formTarget && printable(event) && event.key !== ' ' && grid.rows.length > 0) {
      event.preventDefault();
      event.stopPropagation();
      this.sayReadOnly();
      return;
    }
    if (grid.editable && printable(event) && event.key !== ' ') {
      const row = grid.rows[grid.active.r];
      const column = grid.columns[grid.active.c];
      if (!row || !column) return;
      event.preventDefault();
      event.stopPropagation();
      this.startEdit(row.id, column.col_key, event.key);
    }
  }

  private onCellClick(event: MouseEvent, r: number, c: number): void {
    const grid = this.grid;
    const row = grid.rows[r - grid.headerRow];
    const column = grid.columns[c];
    if (isOpenModifier(event) && row && column) {
      const href = grid.linkOf(row.cells[column.col_key]);
      if (href) {
        event.preventDefault();
        void openLink(href);
        return;
      }
    }
    if (grid.editable) {
      grid.selectedCol = null;
      grid.gridInUse = true;
    }
    grid.active = { r, c };
    // One click on a cell selects its table, read-only or not, so that its toolbar shows.
    instanceSelection.select(grid.dto.id);
  }

  // The body's cells share one listener per event on the table body.
  private cellOf(event: Event): { td: HTMLElement; r: number; c: number } | null {
    const td = (event.target as Element).closest<HTMLElement>('td[role="gridcell"]');
    return td ? { td, r: Number(td.dataset.r), c: Number(td.dataset.c) } : null;
  }
  onBodyKeydown = (event: KeyboardEvent): void => {
    const at = this.cellOf(event);
    if (at) this.onCellKeydown(event, at.r, at.c);
  };
  onBodyClick = (event: MouseEvent): void => {
    const at = this.cellOf(event);
    if (at) this.onCellClick(event, at.r, at.c);
  };
  onBodyDblclick = (event: MouseEvent): void => {
    const at = this.cellOf(event);
    // A double-click inside the open editor selects a word there; it does not start the edit anew.
    if (!at || !this.grid.editable || (event.target as Element).closest('input.cell-editor')) return;
    const row = this.grid.rows[at.r - this.grid.headerRow];
    const column = this.grid.columns[at.c];
    if (row && column) this.startEdit(row.id, column.col_key, null);
  };
  onBodyFocusIn = (event: FocusEvent): void => {
    const at = this.cellOf(event);
    if (at && at.td === event.target) this.grid.active = { r: at.r, c: at.c };
  };
}
