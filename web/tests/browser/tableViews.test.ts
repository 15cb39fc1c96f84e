// needs: qs_test_bridge
// Table views over tables made by pasting: settings read by their rules, number formats, sorting
// in the order sqlite3 gives, column order and widths stored beside other keys (jq), the TSV copy
// read back by Python's csv module, the grid keys, and cell links (the fake xdg-open).
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, sessionPerTest, settled, sqliteJson, stopBrowser, type Session } from './harness';
import { box, call, canvas, drag, newSession, openSheet, poll, rowOf, said } from './canvasSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();
const LOADED_MS = 150_000;

const LONG = 'L'.repeat(250);
const SIX_LABELS = 'https://a.b.c.d.e.example/x';
// Name, Amount, Pct, Note: the note of the third row holds a tab and double quotes.
const ROWS = [
  ['pear', '(1,234.50)', '25', 'https://example.org/x'],
  ['apple', '10', '0.25', LONG],
  ['fig', '3', '7', 'say "hi"\tthere'],
  ['apple', '4', '1', SIX_LABELS],
];

function pasteText(): string {
  const field = (v: string) => (/[\t"\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
  return ['Name\tAmount\tPct\tNote', ...ROWS.map((r) => r.map(field).join('\t'))].join('\n');
}

const SETTINGS = JSON.stringify({
  formTarget: { keep: true },
  backgroundTransparent: true,
  sort: { colKey: '', descending: true },
  columnWidths: { c0: 20.4, c1: '90' },
  columnFormats: { c1: { style: 'currency', currency: 'USD', negativeStyle: 'parens' }, c2: { style: 'percent' } },
});

async function pastedTable(): Promise<{ s: Session; db: string; id: string }> {
  const s = sessions.track(await newSession());
  let id = '';
  const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    const made = (await call(s, 'paste_dataset', {
      text: pasteText(),
      page_id: pageId,
      x: 24,
      y: 24,
      width: 700,
      height: 360,
      z_index: 1,
      settings: SETTINGS,
    })) as {
      instance: { id: string };
    };
    id = made.instance.id;
  });
  await poll(() => canvas(s.page, id).locator('td[data-r]').count()).toBe(16);
  return { s, db, id };
}

const cellText = (page: Page, id: string, r: number, c: number) =>
  canvas(page, id).locator(`[data-r="${r}"][data-c="${c}"]`).textContent();
const firstColumn = (page: Page, id: string) => canvas(page, id).locator('td[data-c="0"]').allTextContents();
const storedSettings = (db: string, id: string) => rowOf(db, id)!.settings;
const jqOn = (text: string, filter: string): unknown =>
  JSON.parse(execFileSync('jq', ['-c', filter], { input: text, encoding: 'utf8' }));

bridgeIt(
  'a data table shows cells by its settings and sorts, reorders and resizes through them',
  async () => {
    const { s, db, id } = await pastedTable();
    const page = s.page;
    // An empty sort key reads as no sort: the rows keep their stored order.
    expect(await firstColumn(page, id)).toEqual(['pear', 'apple', 'fig', 'apple']);
    expect(await cellText(page, id, 1, 1)).toBe('($1,234.50)');
    expect(await cellText(page, id, 1, 2)).toBe('25%');
    expect(await cellText(page, id, 2, 2)).toBe('0.25%');
    expect(await cellText(page, id, 2, 3)).toBe('L'.repeat(200) + '…');
    // 20.4 reads as 48; the text "90" as no width.
    const header = (key: string) => canvas(page, id).locator(`th[data-col="${key}"]`);
    // (In the header's own pixels: the page is zoomed.)
    expect(await header('c0').evaluate((el) => (el as HTMLElement).offsetWidth)).toBe(48);
    expect(await header('c1').evaluate((el) => el.style.width)).toBe('');

    // Selecting a header and pressing ↑ lists the rows in sqlite3's order for the same sort.
    await header('c0').click();
    await page.getByRole('button', { name: 'Sort ascending' }).click();
    const dataset = (sqliteJson(db, `SELECT id FROM datasets WHERE instance_id = '${id}'`) as { id: string }[])[0]!.id;
    const expected = (
      sqliteJson(
        db,
        `SELECT cells ->> '$."c0"' AS v FROM dataset_rows WHERE dataset_id = '${dataset}' ORDER BY cells ->> '$."c0"' ASC, id`,
      ) as { v: string }[]
    ).map((r) => r.v);
    await poll(() => firstColumn(page, id)).toEqual(expected);
    expect(await header('c0').getAttribute('aria-sort')).toBe('ascending');
    expect(jqOn(storedSettings(db, id), '.sort')).toEqual({ colKey: 'c0', descending: false });

    // Dragging a header onto another stores the order; dragging a handle stores a width; other keys stay.
    const from = await box(header('c3'));
    const onto = await box(header('c1'));
    await drag(
      page,
      from.x + from.width / 2,
      from.y + from.height / 2,
      onto.x + onto.width / 2 - (from.x + from.width / 2),
      0,
    );
    await poll(() => jqOn(storedSettings(db, id), '.columnOrder')).toEqual(['c0', 'c3', 'c1', 'c2']);
    const handle = header('c2').locator('.handle.trail');
    const h = await box(handle);
    // 60 page pixels wider: the drag is in client pixels, the page zoomed.
    const [zoom, c2Width] = await header('c2').evaluate((el) => [
      el.getBoundingClientRect().width / (el as HTMLElement).offsetWidth,
      (el as HTMLElement).offsetWidth,
    ]);
    await drag(page, h.x + h.width / 2, h.y + h.height / 2, 60 * zoom!, 0);
    await poll(() => jqOn(storedSettings(db, id), '.columnWidths | keys')).toEqual(['c0', 'c2']);
    expect(
      Math.abs((jqOn(storedSettings(db, id), '.columnWidths.c2') as number) - (c2Width! + 60)),
    ).toBeLessThanOrEqual(1);
    const kept = jqOn(storedSettings(db, id), '[.formTarget, .backgroundTransparent, (keys_unsorted | .[0:2])]');
    expect(kept).toEqual([{ keep: true }, true, ['formTarget', 'backgroundTransparent']]);
    expect(s.problems).toEqual([]);
  },
  LOADED_MS,
);

bridgeIt(
  'Copy puts the listed table on the clipboard as TSV that Python’s csv module reads back',
  async () => {
    const { s, id } = await pastedTable();
    const page = s.page;
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.origin });
    await canvas(page, id).locator('th[data-col="c0"]').click();
    await page.getByRole('button', { name: 'Copy', exact: true }).click();
    await poll(() => said(page)).toContain('polite: Copied 4 rows.');
    const text = await page.evaluate(() => navigator.clipboard.readText());
    const read = execFileSync(
      'python3',
      ['-c', 'import csv,sys,json; print(json.dumps(list(csv.reader(sys.stdin, delimiter="\\t"))))'],
      {
        input: text,
        encoding: 'utf8',
      },
    );
    expect(JSON.parse(read)).toEqual([['Name', 'Amount', 'Pct', 'Note'], ...ROWS.map((r) => [r[0], r[1], r[2], r[3]])]);
  },
  LOADED_MS,
);

bridgeIt(
  'grid keys move the focus by the rules, and cell links open through the link check',
  async () => {
    const { s, id } = await pastedTable();
    const page = s.page;
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        return el?.dataset.r !== undefined
          ? `${el.dataset.r},${el.dataset.c}`
          : (el?.dataset.vxCanvasId ?? el?.tagName ?? '');
      });
    await canvas(page, id).focus();
    await page.keyboard.press('Enter');
    await poll(focused).toBe('1,0');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    expect(await focused()).toBe('2,1');
    await page.keyboard.press('End');
    expect(await focused()).toBe('2,3');
    await page.keyboard.press('ArrowRight');
    expect(await focused()).toBe('2,3');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    expect(await focused()).toBe('0,0');
    await page.keyboard.press('Escape');
    expect(await focused()).toBe(id);

    const log = join(s.folder, 'xdg-open.log');
    await canvas(page, id)
      .locator('[data-r="1"][data-c="3"]')
      .click({ modifiers: ['Control'] });
    await poll(() => (existsSync(log) ? readFileSync(log, 'utf8') : '')).toBe('https://example.org/x\n');
    await canvas(page, id)
      .locator('[data-r="4"][data-c="3"]')
      .click({ modifiers: ['Control'] });
    await poll(() => said(page)).toContain("assertive: This link's address looks suspicious and was blocked.");
    await settled(s);
    expect(s.commands.filter((c) => c.name === 'open_external_link')).toHaveLength(1);
  },
  LOADED_MS,
);
