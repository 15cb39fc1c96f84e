// needs: qs_test_bridge
// The toolbar's number controls: each style, currency and number of decimal places changes what
// the cells show and the format stored in the table's settings (jq), the stored cells stay as
// they were (sqlite3), and clearing a column's format takes the cell formats equal to it along.
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import type { Locator } from 'playwright-core';
import { bridgeIt, sessionPerTest, sqliteJson, stopBrowser, type Session } from './harness';
import { call, canvas, newSession, openSheet, poll, rowOf } from './canvasSupport';
import { jqOn, LOADED_MS, place } from './tableSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const shownColumn = (table: Locator, key: string) =>
  table.locator(`[role="gridcell"][data-col="${key}"]`).allTextContents();
const stored = (db: string, id: string, filter: string) => jqOn(rowOf(db, id)!.settings, filter);
const button = (s: Session, name: string) => s.page.getByRole('button', { name, exact: true });
const choice = (s: Session, name: string) => s.page.getByRole('combobox', { name, exact: true });

bridgeIt(
  'a column’s style, currency and places change the shown cells and the stored format',
  async () => {
    const s = sessions.track(await newSession());
    let id = '';
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      id = (
        (await call(s, 'paste_dataset', {
          text: 'Item\tAmount\nTea\t1234.5\nCake\t(7)\nJam\t0.25',
          ...place(page, 24, 24),
          width: 500,
          height: 240,
        })) as { instance: { id: string } }
      ).instance.id;
    });
    const table = canvas(s.page, id);
    const cellsBefore = sqliteJson(
      db,
      `SELECT r.cells FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE d.instance_id = '${id}' ORDER BY r.seq`,
    );
    await poll(() => shownColumn(table, 'c1')).toEqual(['1234.5', '(7)', '0.25']);

    await table.getByRole('columnheader', { name: 'Amount' }).click();
    await poll(() => button(s, 'Currency').isDisabled()).toBe(false);
    await expect.poll(() => button(s, 'Clear number format (restore the plain value)').isDisabled()).toBe(true);

    // Each step: the control used, what the column then shows, and the format stored for it.
    const steps: [string, () => Promise<unknown>, string[], unknown][] = [
      [
        '$',
        () => button(s, 'Currency').click(),
        ['$1,234.50', '-$7.00', '$0.25'],
        { style: 'currency', locale: 'en-US', currency: 'USD', minimumFractionDigits: 2, maximumFractionDigits: 2 },
      ],
      // Another currency takes its own standard places (none for the yen, so no places choice).
      [
        'JPY',
        () => choice(s, 'Currency code').selectOption('JPY'),
        ['¥1,235', '-¥7', '¥0'],
        { style: 'currency', locale: 'en-US', currency: 'JPY', minimumFractionDigits: 0, maximumFractionDigits: 0 },
      ],
      [
        'EUR',
        () => choice(s, 'Currency code').selectOption('EUR'),
        ['€1,234.50', '-€7.00', '€0.25'],
        { style: 'currency', locale: 'en-US', currency: 'EUR', minimumFractionDigits: 2, maximumFractionDigits: 2 },
      ],
      [
        'EUR 0 places',
        () => choice(s, 'Decimal places').selectOption('0'),
        ['€1,235', '-€7', '€0'],
        { style: 'currency', locale: 'en-US', currency: 'EUR', minimumFractionDigits: 0, maximumFractionDigits: 0 },
      ],
      // Percent with "Auto" places sets no digits and does not scale the value.
      ['%', () => button(s, 'Percent').click(), ['1,234.5%', '-7%', '0.25%'], { style: 'percent', locale: 'en-US' }],
      [
        '% 1 place',
        () => choice(s, 'Decimal places').selectOption('1'),
        ['1,234.5%', '-7.0%', '0.3%'],
        { style: 'percent', locale: 'en-US', minimumFractionDigits: 1, maximumFractionDigits: 1 },
      ],
      [
        '1.2',
        () => button(s, 'Decimal').click(),
        ['1,234.5', '-7.0', '0.3'],
        { style: 'decimal', locale: 'en-US', minimumFractionDigits: 1, maximumFractionDigits: 1 },
      ],
    ];
    for (const [label, use, shown, format] of steps) {
      await use();
      await poll(() => stored(db, id, '.columnFormats.c1')).toEqual(format);
      await poll(async () => [label, await shownColumn(table, 'c1')]).toEqual([label, shown]);
      const style = (format as { style: string }).style;
      const pressed = { decimal: 'Decimal', currency: 'Currency', percent: 'Percent' }[style]!;
      expect([label, await button(s, pressed).getAttribute('aria-pressed')]).toEqual([label, 'true']);
    }
    // The places choice of another style leaves the decimal format alone.
    expect(await choice(s, 'Currency code').count()).toBe(0);

    await button(s, 'Clear number format (restore the plain value)').click();
    await poll(() => stored(db, id, '.columnFormats')).toEqual({});
    await poll(() => shownColumn(table, 'c1')).toEqual(['1234.5', '(7)', '0.25']);
    expect(await shownColumn(table, 'c0')).toEqual(['Tea', 'Cake', 'Jam']);
    expect(
      sqliteJson(
        db,
        `SELECT r.cells FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE d.instance_id = '${id}' ORDER BY r.seq`,
      ),
    ).toEqual(cellsBefore);
  },
  LOADED_MS,
);

bridgeIt(
  'an editable table formats its active cell, and clearing the column takes the equal cell formats along',
  async () => {
    const s = sessions.track(await newSession());
    let id = '';
    let rowIds: string[] = [];
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      id = (
        (await call(s, 'create_editable_table', { ...place(page, 24, 24), width: 500, height: 240 })) as { id: string }
      ).id;
      const listed = (await call(s, 'list_dataset', { instance_id: id, descending: false })) as {
        rows: { id: string }[];
      };
      rowIds = listed.rows.map((r) => r.id);
      for (const [i, row] of rowIds.entries())
        await call(s, 'update_cell', { instance_id: id, row_id: row, col_key: 'c0', value_json: String(i + 5) });
    });
    expect(rowIds.length).toBeGreaterThanOrEqual(3);
    const table = canvas(s.page, id);
    const cell = (row: string) => table.locator(`[data-row-id="${row}"][data-col="c0"]`);
    await poll(() => cell(rowIds[0]!).textContent()).toBe('5');

    // The active cell is the target: percent for it alone.
    await cell(rowIds[0]!).click();
    await button(s, 'Percent').click();
    await poll(() => stored(db, id, '.cellFormats')).toEqual({
      [`${rowIds[0]}:c0`]: { style: 'percent', locale: 'en-US' },
    });
    await poll(() => cell(rowIds[0]!).textContent()).toBe('5%');
    expect(await cell(rowIds[1]!).textContent()).toBe('6');
    // Another cell gets currency.
    await cell(rowIds[1]!).click();
    await button(s, 'Currency').click();
    await poll(() => cell(rowIds[1]!).textContent()).toBe('$6.00');
    expect(await stored(db, id, '.columnFormats')).toEqual({});

    // The column gets percent too; clearing it removes the equal cell format and keeps the other.
    await table.getByRole('columnheader').first().click();
    await button(s, 'Percent').click();
    await poll(() => stored(db, id, '.columnFormats.c0')).toEqual({ style: 'percent', locale: 'en-US' });
    await poll(() => cell(rowIds[2]!).textContent()).toBe('7%');
    await button(s, 'Clear number format (restore the plain value)').click();
    await poll(() => stored(db, id, '[.columnFormats, (.cellFormats | keys)]')).toEqual([{}, [`${rowIds[1]}:c0`]]);
    await poll(() => Promise.all(rowIds.slice(0, 3).map((r) => cell(r).textContent()))).toEqual(['5', '$6.00', '7']);
  },
  LOADED_MS,
);
