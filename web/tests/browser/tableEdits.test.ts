// needs: qs_test_bridge
// Cell edits of an editable table end to end: what the cell editor stores for each typed text (read
// with sqlite3 and jq), Escape sending nothing, two edits of one cell sent one after the other, a
// failed send kept for the quit flush, and an edit of a row deleted underneath reported once.
import { execFileSync } from 'node:child_process';
import { afterAll, expect } from 'vitest';
import type { Page } from 'playwright-core';
import {
  BRIDGE,
  bridgeCall,
  bridgeIt,
  sessionPerTest,
  settled,
  sqliteJson,
  stopBrowser,
  type Session,
} from './harness';
import { call, canvas, newSession, openSheetWithTable, poll, said } from './canvasSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();
const LOADED_MS = 150_000;

interface Table {
  s: Session;
  db: string;
  id: string;
  rowIds: string[];
}

async function editableTable(): Promise<Table> {
  const s = sessions.track(await newSession());
  const { db, id } = await openSheetWithTable(s);
  const rowIds = (
    sqliteJson(
      db,
      `SELECT r.id FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE d.instance_id = '${id}' ORDER BY r.seq`,
    ) as { id: string }[]
  ).map((r) => r.id);
  await poll(() => canvas(s.page, id).locator('td[data-r]').count()).toBe(9);
  return { s, db, id, rowIds };
}

const cell = (page: Page, id: string, r: number, c: number) =>
  canvas(page, id).locator(`td[data-r="${r}"][data-c="${c}"]`);

/** The stored cell as sqlite3 gives the row's cells text and jq reads its value and type. */
function stored(db: string, rowId: string, col: string): [unknown, string] {
  const [row] = sqliteJson(db, `SELECT cells FROM dataset_rows WHERE id = '${rowId}'`) as { cells: string }[];
  const out = execFileSync('jq', ['-c', `[.${col}, (.${col} | type)]`], { input: row!.cells, encoding: 'utf8' });
  return JSON.parse(out) as [unknown, string];
}

const updates = (s: Session) => s.commands.filter((c) => c.name === 'update_cell');

bridgeIt(
  'the cell editor stores numbers, texts and the empty string by the commit rule; Escape sends nothing',
  async () => {
    const { s, db, id, rowIds } = await editableTable();
    const page = s.page;

    await cell(page, id, 0, 0).click();
    await page.keyboard.press('F2');
    await page.keyboard.type('  42 ');
    await page.keyboard.press('Enter');
    await poll(() => stored(db, rowIds[0]!, 'c0')).toEqual([42, 'number']);

    // Return went down a row.
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.keyboard.type('4 2');
    await page.keyboard.press('Enter');
    await poll(() => stored(db, rowIds[0]!, 'c1')).toEqual(['4 2', 'string']);

    // A printable character starts the editor with that character.
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.type('007');
    await page.keyboard.press('Enter');
    await poll(() => stored(db, rowIds[0]!, 'c2')).toEqual([7, 'number']);

    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    await poll(() => stored(db, rowIds[1]!, 'c2')).toEqual(['x', 'string']);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('F2');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Enter');
    await poll(() => stored(db, rowIds[1]!, 'c2')).toEqual(['', 'string']);
    await settled(s);

    const before = updates(s).length;
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.type('zz');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-c'))).toBe('1');
    // Longer than the queue's 600 ms window: nothing was waiting to be sent.
    await new Promise((ok) => setTimeout(ok, 1000));
    await settled(s);
    expect(updates(s).length).toBe(before);
    expect(stored(db, rowIds[1]!, 'c1')).toEqual([null, 'null']);
    expect(await cell(page, id, 0, 0).textContent()).toBe('42');
    expect(s.problems).toEqual([]);
  },
  LOADED_MS,
);

bridgeIt(
  'a second edit of a cell is sent only after the first one answered, and the later value stays',
  async () => {
    const { s, db, id, rowIds } = await editableTable();
    const page = s.page;
    s.holdNext('update_cell');
    await cell(page, id, 2, 0).click();
    await page.keyboard.type('A');
    await page.keyboard.press('Enter');
    await page.keyboard.type('B');
    await page.keyboard.press('Enter');
    s.release('update_cell');
    await poll(() => updates(s).filter((c) => c.endedAt !== undefined).length).toBe(2);
    const [a, b] = updates(s);
    expect([
      (a!.args as { req: { value_json: string } }).req.value_json,
      (b!.args as { req: { value_json: string } }).req.value_json,
    ]).toEqual(['"A"', '"B"']);
    expect(b!.startedAt).toBeGreaterThanOrEqual(a!.endedAt!);
    await settled(s);
    expect(stored(db, rowIds[2]!, 'c0')).toEqual(['B', 'string']);
  },
  LOADED_MS,
);

bridgeIt(
  'a failed send stays pending: quit is cancelled once, and the next close stores the value',
  async () => {
    const { s, db, id, rowIds } = await editableTable();
    const page = s.page;
    s.failNext('update_cell', 'database is locked');
    await cell(page, id, 1, 1).click();
    await page.keyboard.type('kept');
    await page.keyboard.press('Enter');
    await poll(() => said(page)).toContain("assertive: Couldn't save the cell.");
    expect(stored(db, rowIds[1]!, 'c1')).toEqual([null, 'null']);

    s.failNext('update_cell', 'database is locked');
    await bridgeCall(s, BRIDGE.close);
    const text =
      'Quit cancelled — some changes could not be saved (your work is kept). Resolve the error and quit again; the next quit will close either way.';
    await poll(() => page.getByText(text).count()).toBeGreaterThan(0);
    await poll(() => s.commandNames().includes('quit_gate_refused')).toBe(true);
    expect(stored(db, rowIds[1]!, 'c1')).toEqual([null, 'null']);

    await bridgeCall(s, BRIDGE.close);
    const destroyed = async () => ((await bridgeCall(s, BRIDGE.windowDestroyed)) as { destroyed: boolean }).destroyed;
    await expect.poll(destroyed, { timeout: 30_000 }).toBe(true);
    const names = s.commandNames();
    expect(names.lastIndexOf('update_cell')).toBeLessThan(names.lastIndexOf('record_shutdown'));
    expect(stored(db, rowIds[1]!, 'c1')).toEqual(['kept', 'string']);
  },
  LOADED_MS,
);

bridgeIt(
  'an edit of a row deleted underneath is reported once and does not hold the quit flush',
  async () => {
    const { s, id, rowIds } = await editableTable();
    const page = s.page;
    await cell(page, id, 2, 2).click();
    await call(s, 'delete_row', { instance_id: id, row_id: rowIds[2]! });
    await page.keyboard.type('gone');
    await page.keyboard.press('Enter');
    await poll(() => said(page)).toContain("assertive: Couldn't save the cell.");
    await settled(s);
    expect((await said(page)).filter((t) => t === "assertive: Couldn't save the cell.")).toHaveLength(1);
    await bridgeCall(s, BRIDGE.close);
    const destroyed = async () => ((await bridgeCall(s, BRIDGE.windowDestroyed)) as { destroyed: boolean }).destroyed;
    await expect.poll(destroyed, { timeout: 30_000 }).toBe(true);
    expect(s.commands.find((c) => c.name === 'record_shutdown')?.args).toEqual({
      req: { flush_ok: true, failed_stores: 0, timed_out: false },
    });
    expect(s.commandNames()).not.toContain('quit_gate_refused');
  },
  LOADED_MS,
);
