// needs: qs_test_bridge
// Putting tables on the page: the menu's placement, the file dialog seam, the paste box's checks
// and its untrimmed range, and dropped CSV files (recorded or not).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { BRIDGE, bridgeCall, bridgeIt, sessionPerTest, settled, sqliteJson, stopBrowser } from './harness';
import { call, canvas, newSession, openSheet, poll, rows, said } from './canvasSupport';
import { dropOnContent } from './calendarSupport';
import { LOADED_MS, menu, place } from './tableSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

bridgeIt(
  'the menu places an editable table by the count of visible canvases; the dialog seam picks or cancels a file',
  async () => {
    const s = sessions.track(await newSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      for (let i = 0; i < 8; i++) await call(s, 'create_editable_table', place(page, 600 + i, 600));
    });
    const newest = () => rows(db, pageId).at(-1)!;
    await menu(s, 'Editable table');
    await poll(() => rows(db, pageId).length).toBe(9);
    expect([newest().x, newest().y, newest().kind]).toEqual([40, 40, 'spreadsheet']);
    await poll(() => said(s.page)).toContain('polite: Editable table created.');
    await menu(s, 'Editable table');
    await poll(() => rows(db, pageId).length).toBe(10);
    expect([newest().x, newest().y]).toEqual([56, 56]);

    await bridgeCall(s, BRIDGE.dialog, { answer: null });
    await menu(s, 'Table (CSV/JSON)');
    await poll(() => s.commands.filter((c) => c.name === 'pick_dataset' && c.endedAt !== undefined).length).toBe(1);
    await settled(s);
    expect(rows(db, pageId)).toHaveLength(10);
    const csv = join(s.folder, 'picked.csv');
    writeFileSync(csv, 'a,b\n1,2\n');
    await bridgeCall(s, BRIDGE.dialog, { answer: csv });
    await menu(s, 'Table (CSV/JSON)');
    await poll(() => rows(db, pageId).length).toBe(11);
    expect(newest().kind).toBe('database');
    await poll(() => said(s.page)).toContain('polite: Table added.');
  },
  LOADED_MS,
);

bridgeIt(
  'the paste box refuses blanks and 6 MB without a command and sends a range with its leading tab',
  async () => {
    const s = sessions.track(await newSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    await menu(s, 'Paste data table');
    const box = s.page.getByRole('dialog', { name: 'Paste a spreadsheet range to add a data table' });
    const area = box.locator('textarea');
    // Six megabytes in the text area make every accessibility query slow: plain selectors from here on.
    const add = s.page.locator('.paste-box button', { hasText: 'Add table' });
    await area.fill('   ');
    await add.click();
    await poll(() => said(s.page)).toContain('assertive: Paste some data first.');
    // The browser takes long to lay out six megabytes of text (tens of seconds on a loaded
    // machine): the click waits until the page has painted them.
    await area.evaluate(
      (el: HTMLTextAreaElement, n: number) => {
        el.value = 'x'.repeat(n);
        el.dispatchEvent(new Event('input', { bubbles: true }));
        return new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));
      },
      6 * 1024 * 1024,
    );
    await add.click();
    await poll(() => said(s.page)).toContain("assertive: That's too much data to paste (max 5 MB).");
    expect(s.commandNames()).not.toContain('paste_dataset');

    await area.fill('\tB\tC\n1\t2\t3');
    await add.click();
    await poll(() => rows(db, pageId).length).toBe(1);
    await poll(() => said(s.page)).toContain('polite: Data table added.');
    expect(await s.page.locator('.paste-box').count()).toBe(0);
    const b = sqliteJson(
      db,
      `SELECT r.cells ->> ('$.' || c.col_key) AS v FROM dataset_columns c JOIN dataset_rows r ON r.dataset_id = c.dataset_id WHERE c.name = 'B'`,
    ) as { v: number }[];
    expect(b).toEqual([{ v: 2 }]);
  },
  LOADED_MS,
);

bridgeIt(
  'a dropped CSV becomes a data table; a drop never recorded is tried twice, 120 ms apart',
  async () => {
    const s = sessions.track(await newSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    const csv = join(s.folder, 'dropped.csv');
    writeFileSync(csv, 'Name,Qty\npear,3\n');
    await dropOnContent(s, [csv]);
    await poll(() => rows(db, pageId).length).toBe(1);
    await poll(() => s.page.locator('.drop-toast').textContent()).toBe('Data table added.');
    await poll(() => canvas(s.page, rows(db, pageId)[0]!.id).locator('td[data-r="1"][data-c="0"]').textContent()).toBe(
      'pear',
    );

    const again = join(s.folder, 'again.csv');
    writeFileSync(again, 'a\n1\n');
    await dropOnContent(s, [again], false);
    const text = "Couldn't add data table: the drop wasn't recognized — please try again.";
    await poll(() => said(s.page)).toContain(`assertive: ${text}`);
    const calls = s.commands.filter((c) => c.name === 'add_dataset').slice(1);
    expect(calls).toHaveLength(2);
    expect(calls[1]!.startedAt - calls[0]!.endedAt!).toBeGreaterThanOrEqual(120);
    expect(rows(db, pageId)).toHaveLength(1);
  },
  LOADED_MS,
);
