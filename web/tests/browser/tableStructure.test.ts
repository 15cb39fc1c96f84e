// needs: qs_test_bridge
// Changing tables on the page: the editable copy with the original hidden and restored, the column
// and row edits, and a table that collects form answers refusing every edit.
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { bridgeIt, sessionPerTest, settled, sqliteJson, stopBrowser } from './harness';
import { call, canvas, newSession, openSheet, poll, rowOf, rows, said, showSheet } from './canvasSupport';
import { columnsOf, jqOn, LOADED_MS, place } from './tableSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

bridgeIt(
  'the editable copy hides its original when the notebook says so, and Restore shows it again',
  async () => {
    const s = sessions.track(await newSession());
    const bundle = join(s.folder, 'Atlas.quillstow');
    let source = '';
    const { db, pageId } = await openSheet(s, bundle, async (page) => {
      const current = (await call(s, 'get_bundle_settings', { bundle_root: bundle })) as Record<string, unknown>;
      await call(s, 'set_bundle_settings', {
        bundle_root: bundle,
        settings: { ...current, hide_original_on_convert: true },
      });
      const made = (await call(s, 'paste_dataset', { text: 'a\tb\n1\t2', ...place(page, 30, 30) })) as {
        instance: { id: string };
      };
      source = made.instance.id;
    });
    await poll(() => canvas(s.page, source).locator('td[data-r="1"]').count()).toBe(2);
    await canvas(s.page, source).locator('th[data-col="c0"]').click();
    await s.page.getByRole('button', { name: 'Editable', exact: true }).click();
    await poll(() => rows(db, pageId).length).toBe(2);
    await poll(() => jqOn(rowOf(db, source)!.settings, '.hidden')).toBe(true);
    await poll(() => canvas(s.page, source).count()).toBe(0);
    const copy = rows(db, pageId)[1]!;
    expect([copy.kind, copy.x, copy.y]).toEqual(['spreadsheet', 30, 146]);
    await poll(() => s.page.getByText('Hidden tables (1)').count()).toBe(1);
    await s.page.getByRole('button', { name: 'Hidden tables (1)' }).click();
    await poll(() => s.page.getByText(`Hidden table at (30, 30) · #${source.slice(-4)}`).count()).toBe(1);
    await s.page.getByRole('button', { name: 'Restore', exact: true }).click();
    await poll(() => jqOn(rowOf(db, source)!.settings, '.hidden')).toBe(false);
    await poll(() => canvas(s.page, source).count()).toBe(1);
  },
  LOADED_MS,
);

bridgeIt(
  'column and row edits: the next column number, the last column kept, row formats past the listing kept',
  async () => {
    const s = sessions.track(await newSession());
    let table = '';
    let single = '';
    let big = '';
    const lines = ['n', ...Array.from({ length: 1500 }, (_, i) => String(i + 1))].join('\n');
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      table = ((await call(s, 'create_editable_table', place(page, 20, 20))) as { id: string }).id;
      await call(s, 'add_column', { instance_id: table, name: 'Far', type_hint: 'text', position: 5 });
      await call(s, 'delete_column', { instance_id: table, col_key: 'c2' });
      single = ((await call(s, 'create_editable_table', place(page, 20, 420))) as { id: string }).id;
      await call(s, 'delete_column', { instance_id: single, col_key: 'c1' });
      await call(s, 'delete_column', { instance_id: single, col_key: 'c2' });
      const pasted = (await call(s, 'paste_dataset', { text: lines, ...place(page, 600, 20) })) as {
        instance: { id: string };
      };
      big = (
        (await call(s, 'convert_to_editable', {
          source_instance_id: pasted.instance.id,
          ...place(page, 600, 420),
        })) as { id: string }
      ).id;
    });
    expect(columnsOf(db, table).map((c) => c.position)).toEqual([0, 1, 5]);
    await poll(() => canvas(s.page, table).locator('th').count()).toBe(3);
    await canvas(s.page, table).locator('td[data-r="0"][data-c="0"]').click();
    await s.page.getByRole('button', { name: 'Add column' }).click();
    await poll(() => columnsOf(db, table).at(-1)).toEqual({ name: 'Column 7', position: 6 });

    await canvas(s.page, single).locator('th').first().click();
    await s.page.getByRole('button', { name: 'Delete column' }).click();
    await poll(() => said(s.page)).toContain("assertive: Can't delete the last column. Add another column first.");
    expect(s.commandNames().filter((n) => n === 'delete_column')).toHaveLength(0);

    // Formats on rows 10 and 1,200; deleting row 10 keeps row 1,200's.
    const ids = (
      sqliteJson(
        db,
        `SELECT r.id FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE d.instance_id = '${big}' ORDER BY r.seq`,
      ) as { id: string }[]
    ).map((r) => r.id);
    expect(ids).toHaveLength(1500);
    const fmt = { style: 'decimal', locale: 'en-US' };
    const record = rowOf(db, big)!;
    const settings = JSON.stringify({ cellFormats: { [`${ids[9]}:c0`]: fmt, [`${ids[1199]}:c0`]: fmt } });
    await call(s, 'update_instance', {
      id: big,
      x: record.x,
      y: record.y,
      width: record.width,
      height: record.height,
      z_index: record.z_index,
      settings,
    });
    await s.page.reload();
    await s.page.waitForSelector('main.workspace');
    await showSheet(s.page);
    await poll(() => canvas(s.page, big).locator('td[data-r="9"][data-c="0"]').count()).toBe(1);
    await canvas(s.page, big).locator('td[data-r="9"][data-c="0"]').click();
    await s.page.getByRole('button', { name: 'Delete row' }).click();
    await poll(() => jqOn(rowOf(db, big)!.settings, '.cellFormats | keys')).toEqual([`${ids[1199]}:c0`]);
    expect(sqliteJson(db, `SELECT count(*) AS n FROM dataset_rows WHERE id = '${ids[9]}'`)).toEqual([{ n: 0 }]);
  },
  LOADED_MS,
);

bridgeIt(
  'a table collecting form answers refuses edits without a command, and still sorts',
  async () => {
    const s = sessions.track(await newSession());
    let target = '';
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      target = (
        (await call(s, 'create_blank_form_target', {
          ...place(page, 20, 20),
          settings: '{"formTarget":{"ownedByForm":true}}',
        })) as { id: string }
      ).id;
      await call(s, 'add_column', { instance_id: target, name: 'Name', type_hint: 'text', position: 0 });
      await call(s, 'insert_row', { instance_id: target, cells: '{"c0":"b"}' });
      await call(s, 'insert_row', { instance_id: target, cells: '{"c0":"a"}' });
    });
    await poll(() => canvas(s.page, target).locator('td[data-r]').count()).toBeGreaterThan(0);
    const refusal = "assertive: This table collects form submissions and can't be edited here.";
    await canvas(s.page, target).locator('td[data-r="0"][data-c="0"]').click();
    await s.page.keyboard.press('Delete');
    await poll(async () => (await said(s.page)).filter((t) => t === refusal).length).toBe(1);
    await s.page.keyboard.type('x');
    await settled(s);
    expect(await canvas(s.page, target).locator('input.cell-editor').count()).toBe(0);
    await settled(s);
    expect(
      s
        .commandNames()
        .filter((n) => ['update_cell', 'insert_row', 'delete_row', 'add_column', 'rename_column'].includes(n)),
    ).toEqual([]);
    expect(await s.page.getByRole('button', { name: 'Add row' }).isDisabled()).toBe(true);

    await canvas(s.page, target).locator('th[data-col="c0"]').click();
    await s.page.getByRole('button', { name: 'Sort ascending' }).click();
    await poll(() => jqOn(rowOf(db, target)!.settings, '[.sort, .formTarget]')).toEqual([
      { colKey: 'c0', descending: false },
      { ownedByForm: true },
    ]);
    await poll(() => canvas(s.page, target).locator('td[data-c="0"]').allTextContents()).toEqual(['a', 'b']);
  },
  LOADED_MS,
);
