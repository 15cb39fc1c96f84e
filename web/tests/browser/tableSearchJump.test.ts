// needs: qs_test_bridge
// A search hit in a table cell, chosen in the results, opens the table's page and makes exactly
// that cell the focused active cell, highlighted for a while, in an editable table and in a data
// table; a hit in a row beyond the rows the table lists is reported instead.
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { bridgeIt, sessionPerTest, stopBrowser, type Session } from './harness';
import { call, canvas, newSession, openPages, poll, said, showSheet } from './canvasSupport';
import { lastQueryReply, resultRows, searchButton, searchFor } from './searchSupport';
import { place } from './tableSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const focusedCell = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el?.dataset.rowId !== undefined ? `${el.dataset.rowId}:${el.dataset.col}` : null;
  });
const background = (cell: Locator) => cell.evaluate((el) => getComputedStyle(el).backgroundColor);
const selectedInTree = (page: Page) => page.locator('.tree-row.selected .name').allTextContents();

/** Searches for `word`, chooses its one cell hit, and answers the hit's cell. */
async function chooseCellHit(
  s: Session,
  word: string,
): Promise<{ dataset_id: string; row_id: string; column: string }> {
  await searchFor(s, word);
  const hits = lastQueryReply(s)!.hits;
  const index = hits.findIndex((h) => h.cell !== null);
  expect(index).toBeGreaterThanOrEqual(0);
  await poll(() => resultRows(s.page).count()).toBe(hits.length);
  await resultRows(s.page).nth(index).click();
  return hits[index]!.cell!;
}

/** The cell becomes the focused active cell, its background differs from its row's other cells and then goes back. */
async function expectJumpedTo(
  s: Session,
  table: Locator,
  cell: { row_id: string; column: string },
  neighbourColumn: string,
): Promise<void> {
  await poll(() => focusedCell(s.page)).toBe(`${cell.row_id}:${cell.column}`);
  const jumped = table.locator(`[data-row-id="${cell.row_id}"][data-col="${cell.column}"]`);
  const neighbour = table.locator(`[data-row-id="${cell.row_id}"][data-col="${neighbourColumn}"]`);
  expect(await background(jumped)).not.toBe(await background(neighbour));
  await expect
    .poll(async () => (await background(jumped)) === (await background(neighbour)), { timeout: 20_000, interval: 200 })
    .toBe(true);
  expect(await focusedCell(s.page)).toBe(`${cell.row_id}:${cell.column}`);
  const box = (await jumped.boundingBox())!;
  const view = (await s.page.viewportSize())!;
  expect(box.y >= 0 && box.y + box.height <= view.height).toBe(true);
}

bridgeIt('a cell hit opens its page and activates and highlights exactly that cell', { timeout: 240_000 }, async () => {
  const s = sessions.track(await newSession());
  let editable = '';
  let pasted = '';
  let long = '';
  const lines = [
    'Name\tNote',
    ...Array.from({ length: 1200 }, (_, i) => `row ${i + 1}\t${i + 1 === 1100 ? 'needle' : `hay ${i + 1}`}`),
  ].join('\n');
  await openPages(s, join(s.folder, 'Atlas.quillstow'), ['Sheet', 'Stock', 'Archive'], async (pages) => {
    editable = (
      (await call(s, 'create_editable_table', { ...place(pages.Stock!, 40, 40), width: 500, height: 200 })) as {
        id: string;
      }
    ).id;
    const listed = (await call(s, 'list_dataset', { instance_id: editable, descending: false })) as {
      rows: { id: string }[];
    };
    for (const [i, row] of listed.rows.entries()) {
      await call(s, 'update_cell', {
        instance_id: editable,
        row_id: row.id,
        col_key: 'c0',
        value_json: JSON.stringify(`item ${i}`),
      });
      await call(s, 'update_cell', {
        instance_id: editable,
        row_id: row.id,
        col_key: 'c1',
        value_json: JSON.stringify(i === 2 ? 'marmalade' : `jam ${i}`),
      });
    }
    const text = ['Fruit\tColour', 'lime\tgreen', 'plum\tpurple', 'quince\tyellow'].join('\n');
    pasted = (
      (await call(s, 'paste_dataset', { text, ...place(pages.Stock!, 40, 1600), width: 400, height: 200 })) as {
        instance: { id: string };
      }
    ).instance.id;
    long = (
      (await call(s, 'paste_dataset', { text: lines, ...place(pages.Archive!, 40, 40), width: 400, height: 300 })) as {
        instance: { id: string };
      }
    ).instance.id;
  });
  await showSheet(s.page);
  await searchButton(s.page).click();

  // An editable table on another page.
  const inEditable = await chooseCellHit(s, 'marmalade');
  await poll(() => selectedInTree(s.page)).toEqual(['Stock']);
  await expectJumpedTo(s, canvas(s.page, editable), inEditable, 'c0');

  // A data table far down the same page: scrolled into view.
  const inData = await chooseCellHit(s, 'quince');
  await expectJumpedTo(s, canvas(s.page, pasted), inData, 'c1');
  expect(inData.column).toBe('c0');

  // Row 1,100 of 1,200 is beyond the listed rows.
  await chooseCellHit(s, 'needle');
  await poll(() => selectedInTree(s.page)).toEqual(['Archive']);
  await poll(() => said(s.page)).toContain("assertive: That match is in a row or column that isn't shown.");
  expect(await canvas(s.page, long).count()).toBe(1);
  expect(await focusedCell(s.page)).toBe(null);
});
