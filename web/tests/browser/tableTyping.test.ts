// needs: qs_test_bridge
// Typing a table in by keys alone, as in a spreadsheet: Tab and Shift+Tab commit the cell and move
// along the row (over the row's end to the next row's first cell, back over its start to the row
// before's last cell), Return commits and moves down (after Tabs along a row, to the next row's cell
// in the column where the row's typing began), and the edges keep the cell where it is. Every text
// typed is stored in its own cell (sqlite3 and jq are the judges), and the cell that takes the next
// key always shows the focus outline.
import { execFileSync } from 'node:child_process';
import { afterAll, expect } from 'vitest';
import { bridgeIt, sessionPerTest, sqliteJson, stopBrowser } from './harness';
import { canvas, newSession, openSheetWithTable, poll } from './canvasSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

// What is typed (a key name in braces), and the cell (row, column) that has the focus afterwards.
const STEPS: [string, [number, number]][] = [
  ['{ArrowRight}Ship{Tab}', [0, 2]],
  ['{ArrowLeft}{ArrowRight}Sea{Enter}', [1, 2]], // moved away and back: the row's typing began here
  ['Dock{Enter}', [2, 2]], // Return alone on one column goes straight down
  ['{ArrowUp}{ArrowUp}{Home}', [0, 0]],
  ['Ferry{Tab}', [0, 1]],
  ['12.50{Enter}', [1, 0]], // after a Tab: the next row, in the column where the row's typing began
  ['Bus{Tab}', [1, 1]],
  ['3{Shift+Tab}', [1, 0]],
  ['{Shift+Tab}', [0, 2]], // a cell not being edited is passed over unchanged, back over the row's start
  ['Tea{Tab}', [1, 0]], // over the row's end to the next row's first cell
  ['{ArrowRight}Rail{Tab}', [1, 2]], // typed over: the 3 goes, and only there
  ['Pier{Enter}', [2, 1]], // this row's typing began in the middle column
  ['{Enter}x{Enter}', [2, 1]], // Return on the last row stores and stays
  ['{End}Last{Tab}', [2, 2]], // the last cell of the last row: Tab stores and stays
  ['{Home}', [2, 0]],
];
const STORED: Record<string, unknown>[] = [
  { c0: 'Ferry', c1: 12.5, c2: 'Tea' },
  { c0: 'Bus', c1: 'Rail', c2: 'Pier' },
  { c0: 'Q', c1: 'x', c2: 'Last' },
];

bridgeIt('Tab, Shift+Tab and Return commit the cell and move on; nothing typed lands in another cell', async () => {
  const s = sessions.track(await newSession());
  const { db, id } = await openSheetWithTable(s);
  const page = s.page;
  const grid = canvas(page, id);
  await poll(() => grid.locator('td[data-r]').count()).toBe(9);
  await grid.locator('td[data-r="0"][data-c="0"]').focus();

  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      const style = el && getComputedStyle(el);
      return {
        at: [Number(el?.dataset.r), Number(el?.dataset.c)],
        outline: style && document.hasFocus() ? style.outlineStyle : 'not shown',
      };
    });
  for (const [typed, at] of STEPS) {
    for (const part of typed.split(/(\{[^}]+\})/).filter((p) => p !== '')) {
      if (part.startsWith('{')) await page.keyboard.press(part.slice(1, -1));
      else await page.keyboard.type(part);
    }
    await expect.poll(focused, { message: typed }).toEqual({ at, outline: 'solid' });
  }

  // A key typed and Tab pressed before the editor it opened has the focus (both in one task of
  // the page): the character is stored in its cell all the same, and the focus moves on from it.
  await page.evaluate(() => {
    const cell = document.activeElement!;
    for (const key of ['Q', 'Tab'])
      cell.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });
  await expect.poll(focused, { message: 'Q{Tab} at once' }).toEqual({ at: [2, 1], outline: 'solid' });

  const rowsNow = () =>
    (
      sqliteJson(
        db,
        `SELECT r.cells FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE d.instance_id = '${id}' ORDER BY r.seq`,
      ) as { cells: string }[]
    ).map((r) =>
      JSON.parse(
        execFileSync('jq', ['-c', 'with_entries(select(.value != ""))'], { input: r.cells, encoding: 'utf8' }),
      ),
    );
  await poll(rowsNow).toEqual(STORED);
  // What the grid shows is what was stored.
  await poll(() => grid.locator('td[data-r="0"][data-c="0"]').textContent()).toBe('Ferry');
  await poll(() => grid.locator('td[data-r="1"][data-c="1"]').textContent()).toBe('Rail');
});
