// The body cells of a table grid, written straight into the DOM. A grid of a thousand rows holds
// twelve thousand cells or more; giving each of them its own reactive template made the first paint
// several times slower than the browser's own painting of the same table. The rows stay in the
// component's keyed list (so a row keeps its element, and the focused cell its focus, across
// reloads); the cells of one row are brought up to date here, in place, in one pass.

/** What one body cell shows, worked out once per listing. */
export interface GridCell {
  key: string;
  value: unknown;
  text: string;
  href: string | null;
  /** A form answer shown as a thumbnail instead of text. */
  answer: boolean;
}

export interface GridRow {
  id: string;
  /** The row's index in the grid (after the header row of a data table). */
  r: number;
  cells: GridCell[];
}

function setAttr(el: Element, name: string, value: string | null): void {
  if (el.getAttribute(name) === value) return;
  if (value === null) el.removeAttribute(name);
  else el.setAttribute(name, value);
}

// A new cell is a copy of this one: cloning is markedly cheaper than building each cell up.
let blankCell: HTMLTableCellElement | null = null;
function newCell(): HTMLTableCellElement {
  if (!blankCell) {
    blankCell = document.createElement('td');
    blankCell.setAttribute('role', 'gridcell');
    blankCell.setAttribute('tabindex', '-1');
    const span = document.createElement('span');
    span.className = 'content';
    blankCell.append(span);
  }
  return blankCell.cloneNode(true) as HTMLTableCellElement;
}

/**
 * Makes `tr` hold one cell per entry of `row.cells` with the grid's attributes; `fill` puts each
 * cell's content in. Cells are created with tab index -1 and keep whatever tab index and classes
 * were set on them since (the grid's tab stop and the jumped-to mark).
 */
export function syncRowCells(
  tr: HTMLTableRowElement,
  row: GridRow,
  styles: readonly string[],
  fill: (td: HTMLTableCellElement, cell: GridCell) => void,
): void {
  // New cells are put together off the page and join the row at once.
  const added = document.createDocumentFragment();
  row.cells.forEach((cell, c) => {
    const td = tr.cells[c] ?? added.appendChild(newCell());
    setAttr(td, 'data-r', String(row.r));
    setAttr(td, 'data-c', String(c));
    setAttr(td, 'data-col', cell.key);
    setAttr(td, 'data-row-id', row.id);
    setAttr(td, 'style', styles[c] ?? null);
    setAttr(td, 'title', cell.href);
    if (td.classList.contains('link') !== (cell.href !== null)) td.classList.toggle('link');
    fill(td, cell);
  });
  tr.append(added);
  while (tr.cells.length > row.cells.length) tr.deleteCell(-1);
}

/** Shows `text` in the cell as its one `span.content`. */
export function showCellText(td: HTMLElement, text: string): void {
  const only = td.childNodes.length === 1 ? td.firstChild : null;
  if (only instanceof HTMLSpanElement && only.className === 'content') {
    if (only.textContent !== text) only.textContent = text;
    return;
  }
  const span = document.createElement('span');
  span.className = 'content';
  span.textContent = text;
  td.replaceChildren(span);
}
